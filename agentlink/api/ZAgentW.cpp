// ZAgentW: the UTF-16 face of ZAgent. Its settings are kept in ANSI; each operation converts its
// arguments, runs the ZAgent operation on a temporary with the same settings, converts the
// outputs back (only after success, so a failed call leaves them as they were) and takes over
// the temporary's error code.
#include <cstring>
#include <memory>
#include <new>

#include "AgentLinkApi.h"
#include "LibraryLog.h"
#include "ZAgent.h"
#include "ZTask.h"

using znagent::LibraryLog;

namespace {
// Thrown by the conversions below when the system cannot convert a text.
struct ConversionError {};
}  // namespace

// Runs one operation through a temporary ZAgent; nothing may throw out of the library.
class ZAgentWBridge {
 public:
  // Builds the temporary with Narrow, hands it to f and returns f's result. The error code is
  // taken over whether that result means success or failure. Input conversions must stay inside f,
  // because only there does Run turn their exceptions into the value given as failed. If an output
  // conversion throws, the ZAgent operation has already run, yet the caller still gets failed.
  template <class F>
  static int Run(ZAgentW& self, int failed, F f) {
    try {
      // Inside the try because copying the settings allocates strings and can throw as well.
      ZAgent narrow = self.Narrow();
      int result = f(narrow);
      self.m_dwErrorCode = narrow.GetErrorCode();
      return result;
    } catch (const ConversionError&) {
      // The system's code is preferred. It can be zero when the conversion failed outside a system
      // call, for instance while the result string was allocated, and a stored zero would hide the
      // failure.
      DWORD error = ::GetLastError();
      self.m_dwErrorCode = error ? error : ERROR_NO_UNICODE_TRANSLATION;
      return failed;
    } catch (...) {
      // Whatever else was thrown, std::bad_alloc included, is reported as a lack of memory.
      self.m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
      return failed;
    }
  }
};

namespace {

// The library log can run out of memory while formatting; that must not leave the library.
void Log(const char* text) {
  // A message that cannot be logged is dropped. The caller goes on and still returns its own
  // result.
  try {
    LibraryLog("%s", text);
  } catch (...) {
  }
}

// The format must hold exactly one %d, since a single int is passed for it.
void LogSize(const char* format, int bytes) {
  try {
    LibraryLog(format, bytes);
  } catch (...) {
  }
}

// Turns the 0 returned by wstring2string into an exception, so operations can nest conversions in
// their argument lists and leave the handling of failures to one catch in Run or in the setter.
std::string A(const std::wstring& in) {
  std::string out;
  if (!ZAgentW::wstring2string(in, out)) throw ConversionError{};
  return out;
}

std::wstring W(const std::string& in) {
  std::wstring out;
  if (!ZAgentW::string2wstring(in, out)) throw ConversionError{};
  return out;
}

// All or nothing: the first text that fails to convert throws and the partial list is dropped, so
// the result has the same length and order as the input. AddUser and ChangePasswd rely on that to
// keep their lists paired by index.
std::vector<std::string> A(const std::vector<std::wstring>& in) {
  std::vector<std::string> out;
  out.reserve(in.size());
  for (const auto& s : in) out.push_back(A(s));
  return out;
}

std::vector<std::wstring> W(const std::vector<std::string>& in) {
  std::vector<std::wstring> out;
  out.reserve(in.size());
  for (const auto& s : in) out.push_back(W(s));
  return out;
}

ZNUserInfoW W(const ZNUserInfoA& r) { return {W(r.name), W(r.description)}; }
ZNUserGroupW W(const ZNUserGroupA& r) { return {W(r.groupName)}; }
// The braces fill the fields by position, so the order here has to follow the declaration of
// ZNSessionW. Two swapped texts would still compile.
ZNSessionW W(const ZNSessionA& r) {
  return {r.sessionId, W(r.firstText), W(r.macAddress), W(r.thirdText), W(r.clientIp)};
}
ZNPrinterW W(const ZNPrinterA& r) { return {r.sessionId, W(r.printerName)}; }
FileAttrW W(const FileAttrA& r) { return {W(r.name), r.isDirectory}; }

// Out is named by the caller, In is deduced, and the matching W overload is chosen by the record
// type. The overload for a new record type belongs above this template, where the lookup of W at
// this point finds it.
template <class Out, class In>
std::vector<Out> Records(const std::vector<In>& in) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (const auto& r : in) out.push_back(W(r));
  return out;
}

// Stores the converted text, keeping at most size - 1 characters.
void StoreTruncated(char* field, std::size_t size, const std::string& text) {
  // Clearing the whole field first supplies the terminator and removes the rest of a longer
  // earlier value.
  std::memset(field, 0, size);
  std::size_t n = std::strlen(text.c_str());
  // With a size of 16, a text of 20 bytes keeps its first 15 and byte 16 stays zero; a text of 5
  // is copied whole. The size must be at least 1, or size - 1 would wrap around.
  std::memcpy(field, text.c_str(), n < size - 1 ? n : size - 1);
}

}  // namespace

using Bridge = ZAgentWBridge;

// ---- object and settings ----

ZAgentW::ZAgentW() : m_nWorkEnv(0), m_dwErrorCode(0), m_nFilesCopyPort(0) {
  std::memset(m_szHost, 0, sizeof m_szHost);
  std::memset(m_szPort, 0, sizeof m_szPort);
}

ZAgentW::ZAgentW(int workEnv, const std::wstring& host, const std::wstring& port) : ZAgentW() {
  m_nWorkEnv = workEnv;
  // The result is ignored. If a conversion fails, host and port stay empty, as the delegated
  // constructor left them.
  SetAgentSite(host, port);
}

ZAgentW::ZAgentW(const ZAgentW& other)
    : m_nWorkEnv(other.m_nWorkEnv),
      m_dwErrorCode(other.m_dwErrorCode),
      m_nFilesCopyPort(other.m_nFilesCopyPort) {
  std::memcpy(m_szHost, other.m_szHost, sizeof m_szHost);
  std::memcpy(m_szPort, other.m_szPort, sizeof m_szPort);
  // The strings are assigned here and not in the initializer list, so that running out of memory
  // is caught. The object then still exists, possibly with an empty site, and carries the error
  // code as the only sign.
  try {
    m_strRootSite = other.m_strRootSite;
    m_strFilesCopySite = other.m_strFilesCopySite;
  } catch (...) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
  }
}

ZAgentW& ZAgentW::operator=(const ZAgentW& other) {
  if (this == &other) return *this;
  try {
    // Everything that can throw happens on local copies, and the swaps cannot fail. When memory
    // runs out, the object therefore keeps all its old settings and only its error code changes.
    std::string root = other.m_strRootSite, copySite = other.m_strFilesCopySite;
    m_strRootSite.swap(root);
    m_strFilesCopySite.swap(copySite);
  } catch (...) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return *this;
  }
  std::memcpy(m_szHost, other.m_szHost, sizeof m_szHost);
  std::memcpy(m_szPort, other.m_szPort, sizeof m_szPort);
  m_nWorkEnv = other.m_nWorkEnv;
  m_dwErrorCode = other.m_dwErrorCode;
  m_nFilesCopyPort = other.m_nFilesCopyPort;
  return *this;
}

ZAgentW::~ZAgentW() = default;

// The files copy site and its port are not carried over; FilesCopy, which needs them, sets them on
// the temporary itself.
ZAgent ZAgentW::Narrow() const {
  ZAgent narrow;
  // The length is that of this object's array, so the arrays in ZAgent must be at least as large.
  std::memcpy(narrow.m_szHost, m_szHost, sizeof m_szHost);
  std::memcpy(narrow.m_szPort, m_szPort, sizeof m_szPort);
  narrow.m_nWorkEnv = m_nWorkEnv;
  // The library root was set when this object's root was; the temporary only carries it.
  narrow.m_strRootSite = m_strRootSite;
  // Starting from the current code means that an operation which sets none leaves this object's
  // code unchanged when Run copies it back.
  narrow.m_dwErrorCode = m_dwErrorCode;
  return narrow;
}

int ZAgentW::SetAgentSite(const std::wstring& host, const std::wstring& port) {
  try {
    // Both texts are converted before either is stored, so a failure never leaves a new host
    // beside an old port. Failures are reported by the result alone; the error code is not
    // touched.
    std::string h = A(host), p = A(port);
    StoreTruncated(m_szHost, sizeof m_szHost, h);
    StoreTruncated(m_szPort, sizeof m_szPort, p);
  } catch (...) {
    return 0;
  }
  return 1;
}

int ZAgentW::GetAgentSite(std::wstring& host, std::wstring& port) {
  try {
    // The outputs are swapped in only once both conversions have succeeded, so the caller gets the
    // pair or keeps both old values.
    std::wstring h = W(m_szHost), p = W(m_szPort);
    host.swap(h);
    port.swap(p);
  } catch (...) {
    return 0;
  }
  return 1;
}

int ZAgentW::SetWorkEnv(int value, int* old) {
  // The pointer may be null when the caller does not want the previous value.
  if (old) *old = m_nWorkEnv;
  m_nWorkEnv = value;
  return 1;
}

int ZAgentW::GetWorkEnv() { return m_nWorkEnv; }

// The root is kept in this object and also passed to the free function of the same name, so the
// call reaches beyond this object. The leading :: is needed there because the member hides that
// function.
int ZAgentW::SetLDAPRootSite(std::wstring& root) {
  try {
    std::string narrow = A(root);
    m_strRootSite = narrow;
    ::SetLDAPRootSite(narrow);
  } catch (...) {
    return 0;
  }
  return 1;
}

int ZAgentW::GetLDAPRootSite(std::wstring& root) const {
  try {
    root = W(m_strRootSite);
  } catch (...) {
    return 0;
  }
  return 1;
}

int ZAgentW::SetFilesCopySite(std::wstring& host, int port) {
  try {
    // The host comes first because its conversion can throw; the port is stored only afterwards,
    // so the two change together.
    m_strFilesCopySite = A(host);
  } catch (...) {
    return 0;
  }
  m_nFilesCopyPort = port;
  return 1;
}

int ZAgentW::GetFilesCopySite(std::wstring& host, int& port) const {
  try {
    host = W(m_strFilesCopySite);
  } catch (...) {
    return 0;
  }
  port = m_nFilesCopyPort;
  return 1;
}

DWORD ZAgentW::GetErrorCode() { return m_dwErrorCode; }

DWORD ZAgentW::SetErrorCode(DWORD code) {
  DWORD old = m_dwErrorCode;
  m_dwErrorCode = code;
  return old;
}

// A default ZAgent is enough here, since only the error code is handed over. The result is 1 even
// when no text could be produced, so it does not tell whether the text was replaced.
int ZAgentW::GetErrorMessage(std::wstring& text) {
  try {
    ZAgent narrow;
    narrow.SetErrorCode(m_dwErrorCode);
    std::string message;
    narrow.GetErrorMessage(message);
    text = W(message);
  } catch (...) {
    // The text stays as it was.
  }
  return 1;
}

// The :: selects the library function; without it the member would call itself.
ZTask* ZAgentW::CreateZTask(DWORD id) { return ::CreateZTask(id); }
// Asked of the class and not of a temporary, so neither this object's settings nor its error code
// take part.
int ZAgentW::IsDnCtrl(int& result) { return ZAgent::IsDnCtrl(result); }
int ZAgentW::IsComputer(int& result) { return ZAgent::IsComputer(result); }

// Returns the number of wide characters including the terminator: "abc" gives 4 and an empty text
// gives 1, so 0 can only mean failure. The output is assigned last and stays as it was when an
// earlier step fails.
int ZAgentW::string2wstring(const std::string& in, std::wstring& out) {
  // The length of -1 makes the system read up to the terminator and count it. A text with an
  // embedded zero character therefore ends there.
  int n = ::MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, in.c_str(), -1, nullptr, 0);
  if (n <= 0) return 0;
  // The nothrow form returns null instead of throwing, which lets the failure be logged with its
  // size.
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[n]);
  if (!buffer) {
    LogSize("string2wstring : new [%d] bytes failed!", n * static_cast<int>(sizeof(wchar_t)));
    return 0;
  }
  n = ::MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, in.c_str(), -1, buffer.get(), n);
  if (n <= 0) return 0;
  // The assignment allocates too; its exception becomes the 0 that callers of this function check
  // for.
  try {
    out.assign(buffer.get());
  } catch (...) {
    return 0;
  }
  return n;
}

// The reverse of string2wstring, returning bytes including the terminator. With no flags and no
// default character given, a character missing from the ANSI code page is replaced by the system
// and does not fail the call, so a round trip can change the text.
int ZAgentW::wstring2string(const std::wstring& in, std::string& out) {
  // The size has to be asked for, because in a multi-byte code page one character can take more
  // than one byte.
  int n = ::WideCharToMultiByte(CP_ACP, 0, in.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return 0;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[n]);
  if (!buffer) {
    LogSize("wstring2string : new [%d] bytes failed!", n);
    return 0;
  }
  n = ::WideCharToMultiByte(CP_ACP, 0, in.c_str(), -1, buffer.get(), n, nullptr, nullptr);
  if (n <= 0) return 0;
  try {
    out.assign(buffer.get());
  } catch (...) {
    return 0;
  }
  return n;
}

// ---- accounts and groups ----

int ZAgentW::GetUser(std::wstring& container, std::vector<ZNUserInfoW>& users, int subtree) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string c = A(container);
    std::vector<ZNUserInfoA> out;
    int r = a.GetUser(c, out, subtree);
    // The complete list is built before the assignment, so a record that fails to convert leaves
    // the caller's list alone. On success the old contents are replaced, not extended.
    if (r) users = Records<ZNUserInfoW>(out);
    return r;
  });
}

int ZAgentW::AddUser(std::vector<std::wstring>& userNames, std::vector<std::wstring>& userPasswds) {
  // Names and passwords belong together by index. Two names with one password end here, before
  // Run, so the error code keeps its earlier value; two empty lists pass.
  if (userNames.size() != userPasswds.size()) {
    Log("AddUser : userNames.size != userPasswds.size");
    return 0;
  }
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> names = A(userNames), passwds = A(userPasswds);
    return a.AddUser(names, passwds);
  });
}

int ZAgentW::DeleteUser(std::vector<std::wstring>& userNames) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> names = A(userNames);
    return a.DeleteUser(names);
  });
}

int ZAgentW::ChangePasswd(std::vector<std::wstring>& userNames,
                          std::vector<std::wstring>& oldPasswds,
                          std::vector<std::wstring>& newPasswds) {
  // Two comparisons cover three lists: sizes 2, 3, 3 fail the first, 2, 2, 3 the second, and if
  // both hold all three are equal.
  if (userNames.size() != oldPasswds.size() || oldPasswds.size() != newPasswds.size()) {
    Log("ChangePasswd : userNames.size != oldPasswds.size || oldPasswds.size != "
        "newPasswds.size");
    return 0;
  }
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> names = A(userNames), olds = A(oldPasswds), news = A(newPasswds);
    return a.ChangePasswd(names, olds, news);
  });
}

int ZAgentW::GetUserGroup(const std::wstring& user, std::vector<ZNUserGroupW>& groups) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<ZNUserGroupA> out;
    int r = a.GetUserGroup(A(user), out);
    if (r) groups = Records<ZNUserGroupW>(out);
    return r;
  });
}

int ZAgentW::AddUserToGroups(const std::wstring& user, std::vector<std::wstring>& groups) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> g = A(groups);
    return a.AddUserToGroups(A(user), g);
  });
}

int ZAgentW::AddUserToBuiltinGroups(const std::wstring& user, std::vector<std::wstring>& groups) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> g = A(groups);
    return a.AddUserToBuiltinGroups(A(user), g);
  });
}

int ZAgentW::RemoveUserFromBuiltinGroups(const std::wstring& user,
                                         std::vector<std::wstring>& groups) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> g = A(groups);
    return a.RemoveUserFromBuiltinGroups(A(user), g);
  });
}

int ZAgentW::RemoveUserFromGroups(const std::wstring& user, std::vector<std::wstring>& groups) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> g = A(groups);
    return a.RemoveUserFromGroups(A(user), g);
  });
}

int ZAgentW::GetGroup(std::wstring& container, std::vector<ZNUserInfoW>& groups, int subtree) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string c = A(container);
    std::vector<ZNUserInfoA> out;
    int r = a.GetGroup(c, out, subtree);
    if (r) groups = Records<ZNUserInfoW>(out);
    return r;
  });
}

int ZAgentW::AddGroup(std::vector<std::wstring>& groups) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> g = A(groups);
    return a.AddGroup(g);
  });
}

int ZAgentW::RemoveGroup(std::vector<std::wstring>& groups) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> g = A(groups);
    return a.RemoveGroup(g);
  });
}

int ZAgentW::AddGroupUsers(const std::wstring& group, std::vector<std::wstring>& users) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> u = A(users);
    return a.AddGroupUsers(A(group), u);
  });
}

int ZAgentW::RemoveGroupUsers(const std::wstring& group, std::vector<std::wstring>& users) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> u = A(users);
    return a.RemoveGroupUsers(A(group), u);
  });
}

int ZAgentW::ShowGroupUsers(const std::wstring& group, std::vector<std::wstring>& users) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> out;
    int r = a.ShowGroupUsers(A(group), out);
    if (r) users = W(out);
    return r;
  });
}

int ZAgentW::GetGroupUsersInfo(const std::wstring& group, std::vector<ZNUserInfoW>& users) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<ZNUserInfoA> out;
    int r = a.GetGroupUsersInfo(A(group), out);
    if (r) users = Records<ZNUserInfoW>(out);
    return r;
  });
}

int ZAgentW::GetUserLoginName(const std::wstring& account, std::wstring& first,
                              std::wstring& second) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string f, s;
    int r = a.GetUserLoginName(A(account), f, s);
    if (r) {
      // Both names are converted before either output changes, so a failure in the second cannot
      // leave only the first replaced.
      std::wstring wf = W(f), ws = W(s);
      first.swap(wf);
      second.swap(ws);
    }
    return r;
  });
}

int ZAgentW::IsLDAPObjectExist(const std::wstring& name, int isGroup) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.IsLDAPObjectExist(A(name), isGroup); });
}

// Does not go through Run: a default ZAgent does the work, so none of this object's settings
// apply, and the error code comes from the system's last error.
int ZAgentW::GetDnCtrl(std::wstring& dnCtrl) {
  std::string out;
  int r = ZAgent().GetDnCtrl(out);
  // Read before the conversion below, whose system calls could replace the value. It is stored on
  // success as well.
  m_dwErrorCode = ::GetLastError();
  if (r) {
    try {
      dnCtrl = W(out);
    } catch (...) {
      return 0;
    }
  }
  return r;
}

// ---- sessions, settings, printers, host ----

int ZAgentW::EnableSSO(int enable) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.EnableSSO(enable); });
}

int ZAgentW::EnableZ3SSO(int enable) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.EnableZ3SSO(enable); });
}

int ZAgentW::GetSessionCounts() {
  // An exception also yields 0 here, so the result alone does not tell it from a count of zero.
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.GetSessionCounts(); });
}

int ZAgentW::GetSessionCountsAll() {
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.GetSessionCountsAll(); });
}

int ZAgentW::GetSessionInfo(std::vector<ZNSessionW>& sessions) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<ZNSessionA> out;
    int r = a.GetSessionInfo(out);
    if (r) sessions = Records<ZNSessionW>(out);
    return r;
  });
}

int ZAgentW::SessionLogoff(int sessionId, int logoff) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.SessionLogoff(sessionId, logoff); });
}

int ZAgentW::BroadcastMessage(std::wstring& title, std::wstring& message) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string t = A(title), m = A(message);
    return a.BroadcastMessage(t, m);
  });
}

int ZAgentW::GetSysSetting(long type, long* value) {
  // A number needs no conversion, so the caller's pointer goes straight to ZAgent. Unlike the text
  // outputs, it is not held back until success.
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.GetSysSetting(type, value); });
}

int ZAgentW::SetSysSetting(long type, long value) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.SetSysSetting(type, value); });
}

int ZAgentW::GetPrinterInfo(std::vector<ZNPrinterW>& printers) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<ZNPrinterA> out;
    int r = a.GetPrinterInfo(out);
    if (r) printers = Records<ZNPrinterW>(out);
    return r;
  });
}

int ZAgentW::GetHostName(std::wstring& hostName) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string out;
    int r = a.GetHostName(out);
    if (r) hostName = W(out);
    return r;
  });
}

int ZAgentW::GetHostVersion(int& code) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) { return a.GetHostVersion(code); });
}

int ZAgentW::IsProcess32(std::wstring& name, int& result) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    // Only the name is converted; result is the caller's own variable and is written by ZAgent
    // directly.
    std::string n = A(name);
    return a.IsProcess32(n, result);
  });
}

int ZAgentW::GetServiceUserName(std::wstring& service, std::wstring& account) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string s = A(service), out;
    int r = a.GetServiceUserName(s, out);
    if (r) account = W(out);
    return r;
  });
}

int ZAgentW::ChangeServiceUserPasswd(std::wstring& service, std::wstring& account,
                                     std::wstring& password) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string s = A(service), u = A(account), p = A(password);
    return a.ChangeServiceUserPasswd(s, u, p);
  });
}

// ---- files: the ZAgent members do the work ----

int ZAgentW::GetImageDirectory(std::wstring& directory) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string out;
    int r = a.GetImageDirectory(out);
    if (r) directory = W(out);
    return r;
  });
}

int ZAgentW::CreateIcons(std::vector<std::wstring>& programFiles,
                         std::vector<std::wstring>& iconFiles) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    // The icon list is input and output at once: it goes in converted, and ZAgent may change the
    // narrow copy.
    std::vector<std::string> programs = A(programFiles), icons = A(iconFiles);
    int r = a.CreateIcons(programs, icons);
    // Replaces the caller's list as a whole, and only on success; otherwise it still holds the
    // names passed in.
    if (r) iconFiles = W(icons);
    return r;
  });
}

int ZAgentW::DirList(const std::wstring& directory, std::vector<FileAttrW>& files) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<FileAttrA> out;
    int r = a.DirList(A(directory), out);
    if (r) files = Records<FileAttrW>(out);
    return r;
  });
}

int ZAgentW::IsFileExist(std::vector<std::wstring>& paths, std::vector<ExistAttr>& attrs,
                         unsigned int socket, HTTP_FUN* hooks) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::vector<std::string> p = A(paths);
    // The attributes hold no text to convert, so ZAgent works on the caller's vector itself, and
    // what it holds after a failure is up to that call.
    return a.IsFileExist(p, attrs, socket, hooks);
  });
}

int ZAgentW::UploadFiles(std::wstring& source, std::wstring& target, int recursive,
                         unsigned int socket, HWND window, HTTP_FUN* hooks) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    std::string s = A(source), t = A(target);
    return a.UploadFiles(s, t, recursive, socket, window, hooks);
  });
}

int ZAgentW::FilesCopy(std::wstring& source, std::wstring& target, int copyOnAgent, int recursive,
                       unsigned int socket, HTTP_FUN* hooks) {
  return Bridge::Run(*this, 0, [&](ZAgent& a) {
    // The copy site is already kept in ANSI and is only copied, while source and target are
    // converted.
    std::string s = A(source), t = A(target), copySite = m_strFilesCopySite;
    // Has to come before FilesCopy, because Narrow leaves the copy site out and the temporary
    // would otherwise run without this object's value.
    a.SetFilesCopySite(copySite, m_nFilesCopyPort);
    return a.FilesCopy(s, t, copyOnAgent, recursive, socket, hooks);
  });
}

// ---- not implemented ----

int ZAgentW::AddUserPrivilege(const std::wstring&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgentW::RemoveUserPrivilege(const std::wstring&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgentW::ShowUserPrivilege(const std::wstring&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgentW::AddGroupPrivlege(const std::wstring&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgentW::RemoveGroupPrivlege(const std::wstring&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgentW::ShowGroupPrivilege(const std::wstring&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgentW::RenameUser(std::vector<std::wstring>&, std::vector<std::wstring>&) { return 0; }
int ZAgentW::RenameGroup(std::vector<std::wstring>&, std::vector<std::wstring>&) { return 0; }
