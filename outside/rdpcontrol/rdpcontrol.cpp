// Stand-in remote desktop client control: an in-process, apartment-threaded COM server with
// class id {7584C670-2274-4EFB-B00B-D6AABA6D3850}, driven by dispatch identifier only, with
// events on the connection point {336D5562-EFA8-482E-8CB3-C5C0FC7A7DB6}. There is no session
// here; what it does for real is the first exchange with the server, so a test sees the
// connector's address and port on the wire.
//
// Main object, properties (put and get unless noted): Server 1, Domain 2, UserName 3 (texts),
// DesktopWidth 12, DesktopHeight 13, ColorDepth 100, SecuredSettingsEnabled 22 (get only, from
// the script), SecuredSettings 97 and AdvancedSettings2 101 (get only: objects); method
// Connect 30. SecuredSettings: StartProgram 1 (text). AdvancedSettings2: RDPPort 108,
// ClearTextPassword 186 (put only), PluginDlls 170 (text), RedirectDrives 191,
// RedirectPrinters 192, RedirectPorts 193, RedirectSmartCards 194, Compress 121,
// PerformanceFlags 200, BitmapPeristence 122, ScaleBitmapCacheForBPP 175,
// DisplayConnectionBar 187, EncryptionEnabled 106. Anything else: DISP_E_MEMBERNOTFOUND.
//
// Events (through the sink's Invoke, on the control's thread): 1 OnConnecting, 2 OnConnected,
// 3 OnLoginComplete, 4 OnDisconnected(long reason), 10 OnFatalError(long code).
//
// Connect (needs in-place activation) posts to the control's window, fires 1 there and starts
// a worker thread that opens a TCP connection to Server:RDPPort (default 3389), sends an X.224
// connection request in a TPKT and reads the TPKT reply within ConnectTimeoutMs. Back on the
// control's thread: a connection confirm fires 2, then 3 when AutoLogon is on, then calls
// ClipperChannelOpened of the plug-in named in PluginDlls and fires the AfterLogon events; a
// failed connection fires 4 (ConnectFailReason, default 516), any other reply or none fires 4
// (BadReplyReason, default 0x904). The connection stays open until the control closes.
//
// Record: one UTF-8 line per call in "rdpcontrol-calls.txt" beside the DLL (or ZN_RDPCONTROL_LOG):
//   put Server=127.0.0.1 | put adv.RDPPort=4000 | get adv.RDPPort=4000 | put sec.StartProgram=x
//   put adv.ClearTextPassword=len 8 fnv1a 1a2b3c4d   (characters; FNV-1a 32 over UTF-16LE bytes)
//   put #55 unknown | call Connect | event 2 | event 4 516 | reply 0300000b06d00000123400
//   connect failed 10061 | reply bad | reply none 10060 | plugin clipper.dll ClipperChannelOpened
// Script: "rdpcontrol.ini" beside the DLL (or ZN_RDPCONTROL_INI), section [Script]: Connect
// ("hold": fire 1 and go no further), AutoLogon
// (1), SecuredSettingsEnabled (1), ConnectTimeoutMs (5000), ConnectFailReason (516),
// BadReplyReason (2308), AfterLogon=4:3,10:7 (events fired after logon, "dispid:argument").
// A test fires any event at any time: post the registered message "ZNRdpControlFire" to the
// window of class "ZNRdpControl", wParam = dispid, lParam = the argument.
//
// Test hooks (exported): ZNRdpControlObjects() counts the live COM objects of the DLL;
// ZNRdpControlPeers(&site, &sink) hands out (with a reference) the client site and the first
// advised sink of the newest control, so a test can see its host let go of them.
//
// Threads: everything but the connection runs on the thread that created the control. The
// worker owns nothing of the control: it shares one job record (under its lock) and posts
// to the control's window when done; a control that closes first detaches the job.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const CLSID kClsid = {0x7584C670, 0x2274, 0x4EFB, {0xB0, 0x0B, 0xD6, 0xAA, 0xBA, 0x6D, 0x38, 0x50}};
const IID kEventsIid = {0x336D5562, 0xEFA8, 0x482E, {0x8C, 0xB3, 0xC5, 0xC0, 0xFC, 0x7A, 0x7D, 0xB6}};
// Relative to HKEY_CURRENT_USER: registration creates its InprocServer32 subkey and unregistration
// removes both, so the two exported functions must go on sharing this one path.
const wchar_t kClsidKey[] = L"Software\\Classes\\CLSID\\{7584C670-2274-4EFB-B00B-D6AABA6D3850}";
const wchar_t kWindowClass[] = L"ZNRdpControl";

constexpr DISPID kConnect = 30;
constexpr DISPID kSecuredSettings = 97;
constexpr DISPID kAdvancedSettings = 101;
// Invoke posts this instead of connecting directly, so Connect returns to the client before event
// 1 fires and before the worker exists.
constexpr UINT kStartMsg = WM_APP + 1;  // Connect's own post
// Carries the job number because a message already in the queue outlives its job; finish_job
// compares it with the current job and ignores a stale one.
constexpr UINT kDoneMsg = WM_APP + 2;   // the worker is done; wParam = job number

HMODULE g_self = nullptr;
// Raised and lowered by the constructors and destructors of the control, the settings objects and
// the class factory. The connection point is a member of its control and is not counted
// separately. DllCanUnloadNow needs zero here and in g_locks.
std::atomic<long> g_objects{0};  // live COM objects
std::atomic<long> g_locks{0};    // LockServer and running workers
// Controls may live on different threads while they share one record file; holding this for the
// whole open, write and close keeps their lines from mixing.
std::mutex g_record_lock;

// ---- record and script ------------------------------------------------------------------

std::wstring my_folder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(g_self, path, MAX_PATH);
  std::wstring p(path, n);
  // The trailing backslash is kept so callers can append a file name directly:
  // "C:\x\rdpcontrol.dll" gives "C:\x\". A path without a backslash gives an empty folder, which
  // makes the name relative.
  const std::size_t slash = p.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
}

// Looked up again on every call, so a test can redirect the record or the script while the DLL
// stays loaded. An unset variable returns 0 and a value too long for the buffer returns the size
// it needs, at least MAX_PATH; both take the fallback beside the DLL.
std::wstring from_env(const wchar_t* var, const wchar_t* fallback) {
  wchar_t buf[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(var, buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return buf;
  return my_folder() + fallback;
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  // The first call only measures, the second fills the string. An explicit length is passed, so no
  // terminating zero is counted or written and embedded zeros survive.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                          nullptr);
  return s;
}

void record(const std::wstring& line) {
  std::lock_guard<std::mutex> hold(g_record_lock);
  // Opened in append mode and closed again for each line, so a test can read what was recorded
  // while the control is still alive. Binary mode keeps the line end a bare "\n". A file that
  // cannot be opened drops the line without failing the caller.
  FILE* f = _wfopen(from_env(L"ZN_RDPCONTROL_LOG", L"rdpcontrol-calls.txt").c_str(), L"ab");
  if (!f) return;
  const std::string s = utf8(line) + "\n";
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
}

// Reads the key as text so that a missing or empty key, which takes the fallback, differs from an
// explicit 0. Base 0 accepts hexadecimal: "0x904" gives 2308. Text that is not a number gives 0,
// not the fallback.
long script_int(const wchar_t* key, long fallback) {
  const std::wstring ini = from_env(L"ZN_RDPCONTROL_INI", L"rdpcontrol.ini");
  wchar_t buf[64] = {};
  ::GetPrivateProfileStringW(L"Script", key, L"", buf, 64, ini.c_str());
  if (!buf[0]) return fallback;
  return static_cast<long>(std::wcstol(buf, nullptr, 0));
}

std::wstring script_text(const wchar_t* key) {
  wchar_t buf[1024] = {};
  ::GetPrivateProfileStringW(L"Script", key, L"", buf, 1024,
                             from_env(L"ZN_RDPCONTROL_INI", L"rdpcontrol.ini").c_str());
  return buf;
}

// Two lower-case digits per byte, high half first: 0x0b becomes "0b". Leading zeros stay, so a
// byte's place in the recorded reply can be found by counting pairs.
std::wstring hex(const std::vector<std::uint8_t>& b) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring s;
  for (std::uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// What the record shows of a secret: its length and a hash the test can compute too.
std::wstring secret_summary(const std::wstring& v) {
  // Each UTF-16 unit goes in low byte first, so "ab" is hashed as the bytes 61 00 62 00 while the
  // recorded length is 2. A test has to use the same byte order to get the same hash.
  std::uint32_t h = 0x811c9dc5u;
  for (wchar_t c : v) {
    for (std::uint8_t b : {static_cast<std::uint8_t>(c & 0xff), static_cast<std::uint8_t>(c >> 8)}) {
      h ^= b;
      h *= 0x01000193u;
    }
  }
  wchar_t buf[64];
  std::swprintf(buf, 64, L"len %u fnv1a %08x", static_cast<unsigned>(v.size()), static_cast<unsigned>(h));
  return buf;
}

// ---- properties ---------------------------------------------------------------------------

enum class kind { number, text, secret, object };
// One row of a dispatch table. A known identifier used in a direction its flags forbid is recorded
// as "refused", an identifier without a row as "unknown"; the client gets DISP_E_MEMBERNOTFOUND
// for both.
struct prop {
  DISPID id;
  const wchar_t* name;
  kind k;
  bool get;
  bool put;
};

const prop kMainProps[] = {
    {1, L"Server", kind::text, true, true},
    {2, L"Domain", kind::text, true, true},
    {3, L"UserName", kind::text, true, true},
    {12, L"DesktopWidth", kind::number, true, true},
    {13, L"DesktopHeight", kind::number, true, true},
    {100, L"ColorDepth", kind::number, true, true},
    {22, L"SecuredSettingsEnabled", kind::number, true, false},
    {kSecuredSettings, L"SecuredSettings", kind::object, true, false},
    {kAdvancedSettings, L"AdvancedSettings2", kind::object, true, false},
};
const prop kAdvProps[] = {
    {108, L"RDPPort", kind::number, true, true},
    {186, L"ClearTextPassword", kind::secret, false, true},
    {170, L"PluginDlls", kind::text, true, true},
    {191, L"RedirectDrives", kind::number, true, true},
    {192, L"RedirectPrinters", kind::number, true, true},
    {193, L"RedirectPorts", kind::number, true, true},
    {194, L"RedirectSmartCards", kind::number, true, true},
    {121, L"Compress", kind::number, true, true},
    {200, L"PerformanceFlags", kind::number, true, true},
    {122, L"BitmapPeristence", kind::number, true, true},
    {175, L"ScaleBitmapCacheForBPP", kind::number, true, true},
    {187, L"DisplayConnectionBar", kind::number, true, true},
    {106, L"EncryptionEnabled", kind::number, true, true},
};
const prop kSecProps[] = {
    {1, L"StartProgram", kind::text, true, true},
};

// Identifiers are unique only within one table: 1 is Server in the main table and StartProgram in
// the secured one. The prefix keeps their values apart in the shared store.
struct table {
  const prop* begin;
  const prop* end;
  const wchar_t* prefix;  // in record lines and store keys
};
// Code compares the address of this object to tell the main table from the settings tables, so
// tables must be passed by reference, not copied.
const table kMain{std::begin(kMainProps), std::end(kMainProps), L""};
const table kAdv{std::begin(kAdvProps), std::end(kAdvProps), L"adv."};
const table kSec{std::begin(kSecProps), std::end(kSecProps), L"sec."};

// The values of one control and its two settings objects, keyed "adv.RDPPort".
struct store {
  // Starting values for a client that puts nothing. Other numbers have no entry until they are
  // put, and serve reads a missing one as 0. The keys must match prefix plus property name
  // exactly, or a put would create a second entry beside the default.
  std::map<std::wstring, long> numbers{{L"adv.RDPPort", 3389}, {L"DesktopWidth", 800},
                                       {L"DesktopHeight", 600}, {L"ColorDepth", 16}};
  std::map<std::wstring, std::wstring> texts;
};

const prop* find(const table& t, DISPID id) {
  for (const prop* p = t.begin; p != t.end; ++p)
    if (p->id == id) return p;
  return nullptr;
}

void set_variant_long(VARIANT* v, long n) {
  ::VariantInit(v);
  v->vt = VT_I4;
  v->lVal = n;
}

// Serves a property get or put of table `t`. `object_of` gives the object properties.
template <class ObjectOf>
HRESULT serve(const table& t, store& s, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
              ObjectOf object_of) {
  // One path for the three objects: find the row, settle the direction, then convert and store, or
  // read and return. Both directions write a record line, which is what a test checks.
  const prop* p = find(t, id);
  // A put flag wins when get flags are set too. A call that combines method and get counts as a
  // get, as some callers send both for a property read. With neither flag the call is recorded as
  // "invoke" and refused.
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const bool get = !put && (flags & DISPATCH_PROPERTYGET) != 0;
  // An identifier without a row is shown by number, so 55 on the advanced settings is recorded as
  // "adv.#55".
  const std::wstring key = p ? std::wstring(t.prefix) + p->name
                             : std::wstring(t.prefix) + L"#" + std::to_wstring(id);
  if (!p || (put && !p->put) || (get && !p->get) || (!put && !get)) {
    record(std::wstring(put ? L"put " : get ? L"get " : L"invoke ") + key +
           (p ? L" refused" : L" unknown"));
    return DISP_E_MEMBERNOTFOUND;
  }
  if (put) {
    // A put carries its new value as the first entry of rgvarg. Without one nothing is stored and
    // nothing is recorded.
    if (!params || params->cArgs < 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
    VARIANT v;
    ::VariantInit(&v);
    const VARTYPE want = p->k == kind::number ? VT_I4 : VT_BSTR;
    // Automation's own conversion lets a client pass a value in another type: the text "4000"
    // becomes the number 4000, and VARIANT_TRUE becomes -1, which is then stored and recorded as
    // -1. A value that cannot be converted leaves the store as it was.
    if (FAILED(::VariantChangeType(&v, &params->rgvarg[0], 0, want))) return DISP_E_TYPEMISMATCH;
    if (p->k == kind::number) {
      s.numbers[key] = v.lVal;
      record(L"put " + key + L"=" + std::to_wstring(v.lVal));
    } else {
      // SysStringLen gives 0 for a null BSTR, so null and the empty string are both stored as an
      // empty text. The explicit length keeps embedded zeros.
      std::wstring text(v.bstrVal ? v.bstrVal : L"", ::SysStringLen(v.bstrVal));
      // Must come before the move below, which leaves `text` without its contents. A secret goes
      // into the record as length and hash only.
      record(L"put " + key + L"=" + (p->k == kind::secret ? secret_summary(text) : text));
      s.texts[key] = std::move(text);
    }
    ::VariantClear(&v);
    return S_OK;
  }
  if (!result) return E_POINTER;
  ::VariantInit(result);
  if (p->k == kind::object) {
    record(L"get " + key);
    result->vt = VT_DISPATCH;
    // The returned pointer must already carry a reference for the client; control::settings adds
    // it. The settings tables have no object rows, so their null-returning lambda is not reached.
    result->pdispVal = object_of(id);
    return result->pdispVal ? S_OK : E_OUTOFMEMORY;
  }
  if (p->k == kind::number) {
    long n = 0;
    // Read from the script at each get instead of from the store, so a test can change the answer
    // between two reads. The table check keeps the special case to the main object.
    if (id == 22 && &t == &kMain) {
      n = script_int(L"SecuredSettingsEnabled", 1);
    } else {
      auto it = s.numbers.find(key);
      n = it == s.numbers.end() ? 0 : it->second;
    }
    set_variant_long(result, n);
    record(L"get " + key + L"=" + std::to_wstring(n));
    return S_OK;
  }
  // Indexing adds an empty entry for a text that was not put before. Readers of the store
  // therefore treat an empty text like a missing one.
  const std::wstring& text = s.texts[key];
  result->vt = VT_BSTR;
  result->bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  record(L"get " + key + L"=" + text);
  return S_OK;
}

// Only the first name is a member; further names would be parameter names, which are not
// supported. {"Connect", "x"} yields the identifiers 30 and DISPID_UNKNOWN and the result
// DISP_E_UNKNOWNNAME. The comparison ignores case.
HRESULT ids_of_names(const table& t, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids || count == 0) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (const prop* p = t.begin; p != t.end; ++p)
      if (i == 0 && names[i] && _wcsicmp(names[i], p->name) == 0) ids[i] = p->id;
    // Connect is a method and has no row in the property table, so its name is matched separately
    // and for the main object only.
    if (i == 0 && &t == &kMain && names[i] && _wcsicmp(names[i], L"Connect") == 0)
      ids[i] = kConnect;
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// ---- a settings object (AdvancedSettings2, SecuredSettings) --------------------------------

class settings_object final : public IDispatch {
 public:
  // Shares the store rather than pointing back at the control. A client may thus keep a settings
  // object after the control is gone, and values put here are seen by the control's start_job and
  // call_plugin. The reference count starts at 1, owned by the creator.
  settings_object(const table& t, std::shared_ptr<store> s) : table_(t), store_(std::move(s)) {
    ++g_objects;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    if (t) *t = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return ids_of_names(table_, names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override {
    return serve(table_, *store_, id, flags, params, result, [](DISPID) -> IDispatch* { return nullptr; });
  }

 private:
  // Private, so the object can end only through Release, which matches how it is created with new.
  ~settings_object() { --g_objects; }
  std::atomic<ULONG> refs_{1};
  const table& table_;
  std::shared_ptr<store> store_;
};

// ---- the connection worker -------------------------------------------------------------------

// Shared by the control and its worker thread; everything below `mu` is under it.
struct job {
  // The four fields before the lock are filled in by start_job before the thread starts and are
  // not changed afterwards, so the worker reads them without locking.
  unsigned number = 0;
  std::wstring server;
  unsigned short port = 3389;
  DWORD timeout_ms = 5000;

  std::mutex mu;
  // Set to null by drop_job. The worker checks it under the lock before posting, so no message
  // goes to a window the control is about to destroy.
  HWND target = nullptr;  // null once the control let go
  // Published by the worker before it connects, so that drop_job can shut the socket down and end
  // a receive in progress.
  SOCKET socket = INVALID_SOCKET;
  bool connected = false;
  int error = 0;
  std::vector<std::uint8_t> reply;

  // Runs when the last holder, control or worker, lets go, so no lock is needed. Closing the
  // socket here and nowhere else keeps a connection open after the worker has finished and keeps
  // the handle valid while either side may use it.
  ~job() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
  }
};

// X.224 connection request in a TPKT, asking for TLS and the hybrid security protocol.
const std::uint8_t kConnectionRequest[] = {0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00};

// TCP may deliver a message in pieces, so this loops until n bytes are in. A closed connection (0)
// and an error or time-out (negative) both give false, and bytes already received are then of no
// use to the caller.
bool receive_all(SOCKET s, std::uint8_t* into, int n) {
  while (n > 0) {
    const int got = ::recv(s, reinterpret_cast<char*>(into), n, 0);
    if (got <= 0) return false;
    into += got;
    n -= got;
  }
  return true;
}

// Worker body: resolve, connect within the time-out, send the request, read one TPKT, then publish
// the outcome and post kDoneMsg. It touches only the job, never the control, which may be gone by
// then. Results are collected in locals so the lock is not held across network waits.
void run_job(const std::shared_ptr<job>& j) {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  ADDRINFOW hints{};
  // IPv4 addresses only, which matches the AF_INET socket created below. Only the first address
  // found is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  SOCKET s = INVALID_SOCKET;
  int error = ::GetAddrInfoW(j->server.c_str(), std::to_wstring(j->port).c_str(), &hints, &found);
  bool connected = false;
  std::vector<std::uint8_t> reply;
  if (error == 0 && found) {
    s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    {
      // Done before connecting, and under the lock, because drop_job may read the socket on the
      // control's thread at any moment from here on.
      std::lock_guard<std::mutex> hold(j->mu);
      j->socket = s;
    }
    // Non-blocking connect, so the wait is bounded by the script's time-out.
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    if (::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
      connected = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set w, x;
      FD_ZERO(&w);
      FD_ZERO(&x);
      FD_SET(s, &w);
      FD_SET(s, &x);
      // Splits milliseconds into seconds and microseconds: 5000 gives {5, 0} and 1500 gives {1,
      // 500000}.
      timeval tv{static_cast<long>(j->timeout_ms / 1000), static_cast<long>(j->timeout_ms % 1000) * 1000};
      // Winsock ignores the first argument. It reports a finished non-blocking connect in the
      // write set and a failed one in the exception set, so both are watched; with the write set
      // alone a refusal would look like a time-out.
      const int r = ::select(0, nullptr, &w, &x, &tv);
      if (r > 0 && FD_ISSET(s, &w)) {
        connected = true;
      } else if (r == 0) {
        error = WSAETIMEDOUT;
      } else {
        // SO_ERROR holds the reason of the failed connect. If it reads 0, a refusal (10061) is
        // reported, so that a failed connection does not appear in the record with error 0.
        int e = 0;
        int len = sizeof e;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len);
        error = e ? e : WSAECONNREFUSED;
      }
    } else {
      error = ::WSAGetLastError();
    }
    ::FreeAddrInfoW(found);
  } else if (error == 0) {
    error = WSAHOST_NOT_FOUND;
  }
  if (connected) {
    // Back to blocking mode, since SO_RCVTIMEO has no effect on a non-blocking socket. The limit
    // applies to each recv call. When it runs out before the header is complete, the control
    // records "reply none 10060".
    u_long off = 0;
    ::ioctlsocket(s, FIONBIO, &off);
    const DWORD timeout = j->timeout_ms;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::uint8_t head[4];
    if (::send(s, reinterpret_cast<const char*>(kConnectionRequest), sizeof kConnectionRequest, 0) !=
            static_cast<int>(sizeof kConnectionRequest) ||
        !receive_all(s, head, 4)) {
      error = ::WSAGetLastError();
    } else {
      // TPKT: version 3, length (big-endian) including the header; bounded.
      const int total = (head[2] << 8) | head[3];
      // The four header bytes are kept even if the length is then rejected. A non-empty reply
      // makes finish_job report a bad reply rather than none.
      reply.assign(head, head + 4);
      // With the header 03 00 00 0b the total is 11, so 7 more bytes are read. The upper limit
      // keeps a wrong length from causing a large allocation or a long wait for data.
      if (head[0] == 3 && total > 4 && total <= 1024) {
        reply.resize(static_cast<std::size_t>(total));
        if (!receive_all(s, reply.data() + 4, total - 4)) {
          // An incomplete body is cut back to the header, so the record does not show zero bytes
          // that were not received. Four bytes are too few for a confirm, so finish_job treats the
          // reply as bad.
          reply.resize(4);
          error = ::WSAGetLastError();
        }
      }
    }
  }
  // Held until after the post. drop_job needs the same lock to clear `target`, and
  // InPlaceDeactivate calls it before destroying the window, so the window cannot disappear
  // between the test and the post. The results are written first, so they are complete when
  // kDoneMsg is handled.
  std::lock_guard<std::mutex> hold(j->mu);
  j->connected = connected;
  j->error = error;
  j->reply = std::move(reply);
  if (j->target) ::PostMessageW(j->target, kDoneMsg, j->number, 0);
}

// ---- the control ------------------------------------------------------------------------------

class control;
// Holds no reference, so it does not keep a control alive. When the newest control is destroyed
// this becomes null; it does not go back to an older one that still lives.
control* g_newest = nullptr;  // for ZNRdpControlPeers; cleared when it goes
LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);

// The system gives the same number to everyone who registers this name, so a test in another
// module can post it. The number is known only at run time, which is why on_message compares it
// before its switch. Registered numbers lie above the WM_APP range and cannot collide with
// kStartMsg or kDoneMsg.
UINT fire_message() {
  static const UINT m = ::RegisterWindowMessageW(L"ZNRdpControlFire");
  return m;
}

class control final : public IDispatch,
                      public IOleObject,
                      public IOleInPlaceObject,
                      public IConnectionPointContainer {
 public:
  control() : store_(std::make_shared<store>()) {
    ++g_objects;
    g_newest = this;
    // The connection point forwards reference counting to `outer`, so this must be set before
    // anyone can obtain the point.
    point_.outer = this;
  }

  // ---- IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Several bases derive from IUnknown. COM identity requires the same pointer for every
    // IUnknown request, so it is given through IDispatch each time.
    if (iid == IID_IUnknown || iid == IID_IDispatch)
      *out = static_cast<IDispatch*>(this);
    else if (iid == IID_IOleObject)
      *out = static_cast<IOleObject*>(this);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject)
      *out = static_cast<IOleInPlaceObject*>(this);
    else if (iid == IID_IConnectionPointContainer)
      *out = static_cast<IConnectionPointContainer*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // ---- IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    if (t) *t = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return ids_of_names(kMain, names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override {
    // Used with property flags, identifier 30 falls through to serve, which has no such row and
    // answers DISP_E_MEMBERNOTFOUND.
    if (id == kConnect && (flags & DISPATCH_METHOD)) {
      if (result) ::VariantInit(result);
      // The window is the target of both the start message and the worker's answer, so an attempt
      // cannot begin before activate has created it.
      if (!window_) {
        record(L"call Connect refused: not active in place");
        return E_UNEXPECTED;
      }
      record(L"call Connect");
      ::PostMessageW(window_, kStartMsg, 0, 0);
      return S_OK;
    }
    return serve(kMain, *store_, id, flags, params, result, [this](DISPID which) { return settings(which); });
  }

  // ---- IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override {
    // The new site is referenced before the old one is released. When the host passes the same
    // site again, the reverse order could destroy it in between. Null clears the site.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  STDMETHODIMP GetClientSite(IOleClientSite** site) override {
    if (!site) return E_POINTER;
    *site = site_;
    if (site_) site_->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP Close(DWORD) override {
    // InPlaceDeactivate returns early when there is no window, so the job is dropped separately
    // here. A second drop_job finds no job and does nothing.
    InPlaceDeactivate();
    drop_job();
    return S_OK;
  }
  STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** m) override {
    if (m) *m = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject** d) override {
    if (d) *d = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT pos) override {
    switch (verb) {
      case OLEIVERB_PRIMARY:
      case OLEIVERB_SHOW:
      case OLEIVERB_INPLACEACTIVATE:
      case OLEIVERB_UIACTIVATE:
        // The site given with the verb takes precedence; the one from SetClientSite is used when
        // the host passes null.
        return activate(site ? site : site_, pos);
      case OLEIVERB_HIDE:
        if (window_) ::ShowWindow(window_, SW_HIDE);
        return S_OK;
      default:
        return OLEOBJ_S_INVALIDVERB;
    }
  }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** e) override {
    if (e) *e = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP Update() override { return S_OK; }
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = kClsid;
    return S_OK;
  }
  STDMETHODIMP GetUserType(DWORD, LPOLESTR* t) override {
    if (t) *t = nullptr;
    return OLE_S_USEREG;
  }
  STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(IAdviseSink*, DWORD* c) override {
    if (c) *c = 0;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  STDMETHODIMP Unadvise(DWORD) override { return OLE_E_NOCONNECTION; }
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** e) override {
    if (e) *e = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  STDMETHODIMP GetMiscStatus(DWORD, DWORD* status) override {
    // These bits tell the host, among other things, to call SetClientSite before other
    // initialisation and to activate the control in place whenever it is visible.
    if (!status) return E_POINTER;
    *status = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
              OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
    return S_OK;
  }
  STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // ---- IOleWindow / IOleInPlaceObject
  STDMETHODIMP GetWindow(HWND* w) override {
    if (!w) return E_POINTER;
    *w = window_;
    return window_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP InPlaceDeactivate() override {
    if (!window_) return S_OK;
    // Detaching the worker comes first, while the window still exists. The window member is then
    // cleared before DestroyWindow runs, so code re-entered during destruction sees the control as
    // inactive. The site is told last, when the window is gone.
    drop_job();
    ::DestroyWindow(std::exchange(window_, nullptr));
    if (in_place_site_) {
      in_place_site_->OnInPlaceDeactivate();
      std::exchange(in_place_site_, nullptr)->Release();
    }
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override { return S_OK; }
  // The clipping rectangle is ignored. Without a window nothing is remembered, since activate
  // takes its position from the verb or the site.
  STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT) override {
    if (!pos) return E_POINTER;
    if (window_)
      ::MoveWindow(window_, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
    return S_OK;
  }
  STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }

  // ---- IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** e) override {
    if (e) *e = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override {
    if (!cp) return E_POINTER;
    *cp = nullptr;
    // One outgoing interface only. The returned point shares the control's count, so the reference
    // is taken on the control itself.
    if (iid != kEventsIid) return CONNECT_E_NOCONNECTION;
    *cp = &point_;
    AddRef();
    return S_OK;
  }

  // The events' connection point lives and dies with the control.
  struct point final : IConnectionPoint {
    control* outer = nullptr;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
      if (!out) return E_POINTER;
      *out = nullptr;
      // Answers for its own identity and does not hand out the control's interfaces; a client gets
      // from here to the control through GetConnectionPointContainer.
      if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
      *out = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return outer->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
      if (!iid) return E_POINTER;
      *iid = kEventsIid;
      return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** c) override {
      if (!c) return E_POINTER;
      *c = static_cast<IConnectionPointContainer*>(outer);
      outer->AddRef();
      return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
      if (!sink || !cookie) return E_POINTER;
      *cookie = 0;
      // The sink must answer to the events' own identifier, not merely to IDispatch. The reference
      // that QueryInterface returns is kept in sinks_ until Unadvise or the control's destructor
      // releases it.
      IDispatch* d = nullptr;
      if (FAILED(sink->QueryInterface(kEventsIid, reinterpret_cast<void**>(&d))) || !d)
        return CONNECT_E_CANNOTCONNECT;
      *cookie = ++outer->next_cookie_;
      outer->sinks_.push_back({*cookie, d});
      return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
      auto& v = outer->sinks_;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->first == cookie) {
          // Taken out of the list before the release, because releasing the last reference runs
          // the sink's own code, which may call back and change the list.
          IDispatch* d = it->second;
          v.erase(it);
          d->Release();
          return S_OK;
        }
      }
      return CONNECT_E_NOCONNECTION;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** e) override {
      if (e) *e = nullptr;
      return E_NOTIMPL;
    }
  };

  // ---- the window's messages (control's thread)
  LRESULT on_message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == fire_message()) {
      // Fires the event as given, with no check against the connection's real state. This is how a
      // test produces a disconnect or a fatal error at a moment of its choice.
      fire(static_cast<DISPID>(wp), static_cast<long>(lp));
      return 0;
    }
    switch (msg) {
      case kStartMsg:
        set_state(L"connecting");
        fire(1, 0);
        // "Connect=hold": the attempt never ends (a server that does not answer), until a
        // test fires an event.
        if (_wcsicmp(script_text(L"Connect").c_str(), L"hold") == 0) {
          record(L"connect held");
          return 0;
        }
        start_job();
        return 0;
      case kDoneMsg:
        finish_job(static_cast<unsigned>(wp));
        return 0;
      case WM_PAINT: {
        // Uses the `w` passed in rather than window_, which is still null while CreateWindowExW is
        // running and already null during deactivation.
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(w, &ps);
        RECT r;
        ::GetClientRect(w, &r);
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_APPWORKSPACE));
        ::SetBkMode(dc, TRANSPARENT);
        ::DrawTextW(dc, state_.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        ::EndPaint(w, &ps);
        return 0;
      }
      default:
        return ::DefWindowProcW(w, msg, wp, lp);
    }
  }

  // Both pointers come back with a reference the caller must release, and either may be null.
  // Sinks are kept in the order they were advised, so the front one is the oldest still connected.
  void peers(IUnknown** site, IUnknown** sink) {
    *site = site_;
    if (site_) site_->AddRef();
    *sink = sinks_.empty() ? nullptr : sinks_.front().second;
    if (*sink) (*sink)->AddRef();
  }

 private:
  ~control() {
    // Detaches the worker before the window goes, as in InPlaceDeactivate. This path covers a host
    // that releases the control without closing it; the in-place site is then released without
    // being told of a deactivation.
    drop_job();
    if (window_) ::DestroyWindow(window_);
    if (in_place_site_) in_place_site_->Release();
    if (site_) site_->Release();
    for (auto& s : sinks_) s.second->Release();
    if (adv_) adv_->Release();
    if (sec_) sec_->Release();
    if (plugin_) ::FreeLibrary(plugin_);
    if (g_newest == this) g_newest = nullptr;
    --g_objects;
  }

  // Creates the object at the first request and hands out the same one afterwards. The initial
  // reference stays with the control, and the one added here belongs to the caller.
  IDispatch* settings(DISPID which) {
    IDispatch*& slot = which == kAdvancedSettings ? adv_ : sec_;
    if (!slot) slot = new settings_object(which == kAdvancedSettings ? kAdv : kSec, store_);
    slot->AddRef();
    return slot;
  }

  HRESULT activate(IOleClientSite* site, LPCRECT pos) {
    // Already active: a repeated show or activate verb only moves the window, and the site is not
    // notified a second time.
    if (window_) {
      if (pos) SetObjectRects(pos, pos);
      return S_OK;
    }
    if (!site) return E_UNEXPECTED;
    IOleInPlaceSite* ips = nullptr;
    if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&ips))) || !ips)
      return E_NOINTERFACE;
    HWND parent = nullptr;
    RECT where{}, clip{};
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    OLEINPLACEFRAMEINFO info{};
    info.cb = sizeof info;
    // The site must agree, have a parent window and supply its rectangles before anything is
    // created. The failure paths release `ips`, because it becomes the control's own only at the
    // end.
    if (ips->CanInPlaceActivate() != S_OK || FAILED(ips->GetWindow(&parent)) || !parent ||
        FAILED(ips->GetWindowContext(&frame, &doc, &where, &clip, &info))) {
      ips->Release();
      return E_FAIL;
    }
    // Only the rectangles are needed, but GetWindowContext returns references to the frame and
    // document as well, and these have to be given back.
    if (frame) frame->Release();
    if (doc) doc->Release();
    // Announced before the window is created. If creation then fails, OnInPlaceDeactivate takes it
    // back, so the site does not believe the control is active.
    ips->OnInPlaceActivate();
    if (pos) where = *pos;
    register_class();
    window_ = ::CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, where.left,
                                where.top, where.right - where.left, where.bottom - where.top, parent,
                                nullptr, g_self, this);
    if (!window_) {
      ips->OnInPlaceDeactivate();
      ips->Release();
      return E_FAIL;
    }
    // The reference from QueryInterface passes to the member here. InPlaceDeactivate releases it,
    // or the destructor if the control was not deactivated.
    in_place_site_ = ips;
    return S_OK;
  }

  static void register_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // The class is shared by the controls of this DLL and registered by the first that needs it.
    // The size field is set again below because the structure was handed to this call as an output
    // buffer.
    if (::GetClassInfoExW(g_self, kWindowClass, &wc)) return;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = g_self;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kWindowClass;
    ::RegisterClassExW(&wc);
  }

  void set_state(const std::wstring& s) {
    state_ = s;
    if (window_) ::InvalidateRect(window_, nullptr, TRUE);
  }

  // Calls every advised sink; 4 and 10 carry one long argument.
  void fire(DISPID id, long arg) {
    AddRef();  // a sink may close and release us
    record(L"event " + std::to_wstring(id) + (id == 4 || id == 10 ? L" " + std::to_wstring(arg) : L""));
    VARIANT v;
    set_variant_long(&v, arg);
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    // Events 1, 2 and 3 go out without arguments, and a value given for them is dropped from both
    // the call and the record.
    if (id == 4 || id == 10) {
      params.rgvarg = &v;
      params.cArgs = 1;
    }
    // Works on a referenced copy, as a sink may advise or unadvise during its call and so change
    // sinks_. A sink removed by an earlier one in this round still receives the event, and its
    // object stays valid until then.
    std::vector<IDispatch*> now;
    for (auto& s : sinks_) {
      s.second->AddRef();
      now.push_back(s.second);
    }
    for (IDispatch* d : now) {
      d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      d->Release();
    }
    // May destroy the control, so nothing in this method may touch a member after it. Callers that
    // go on using members after an event need a reference of their own, as finish_job takes.
    Release();
  }

  void start_job() {
    // A second Connect gives up the previous attempt or connection, so a control has one current
    // job at most.
    drop_job();
    job_ = std::make_shared<job>();
    // Numbers start at 1 and rise with each attempt. If job 1 is dropped after posting its result,
    // that message arrives with 1 while job 2 is current and is ignored.
    job_->number = ++jobs_;
    auto server = store_->texts.find(L"Server");
    job_->server = server == store_->texts.end() ? std::wstring() : server->second;
    job_->port = static_cast<unsigned short>(store_->numbers[L"adv.RDPPort"]);
    job_->timeout_ms = static_cast<DWORD>(script_int(L"ConnectTimeoutMs", 5000));
    job_->target = window_;
    // Raised before the thread starts. Otherwise DllCanUnloadNow could answer S_OK between the
    // start and the worker's first instruction.
    ++g_locks;
    // The lambda holds its own share of the job, so the detached thread needs nothing from the
    // control and the control need not wait for it when closing.
    std::thread([j = job_] {
      run_job(j);
      --g_locks;
    }).detach();
  }

  // The control no longer waits for its worker; a connection made stays open until now.
  void drop_job() {
    if (!job_) return;
    {
      std::lock_guard<std::mutex> hold(job_->mu);
      job_->target = nullptr;
      // Shutdown makes a receive blocked in the worker return, and the peer sees the connection
      // end. The handle is closed later by the job's destructor, because the worker may still be
      // using it.
      if (job_->socket != INVALID_SOCKET) ::shutdown(job_->socket, SD_BOTH);
    }
    job_.reset();
  }

  void finish_job(unsigned number) {
    if (!job_ || job_->number != number) return;
    bool connected;
    int error;
    std::vector<std::uint8_t> reply;
    {
      std::lock_guard<std::mutex> hold(job_->mu);
      connected = job_->connected;
      error = job_->error;
      reply = job_->reply;
    }
    // A sink may close and release the control during any of the events below, yet the steps
    // between them still use members. This reference keeps the object alive until the end.
    AddRef();
    if (!connected) {
      record(L"connect failed " + std::to_wstring(error));
      set_state(L"disconnected");
      fire(4, script_int(L"ConnectFailReason", 516));
    } else if (reply.empty()) {
      record(L"reply none " + std::to_wstring(error));
      set_state(L"disconnected");
      fire(4, script_int(L"BadReplyReason", 0x904));
    } else {
      record(L"reply " + hex(reply));
      // TPKT header, then the X.224 length indicator and code: D0 is a connection confirm.
      if (reply.size() < 6 || (reply[5] & 0xf0) != 0xd0) {
        record(L"reply bad");
        set_state(L"disconnected");
        fire(4, script_int(L"BadReplyReason", 0x904));
      } else {
        set_state(L"connected");
        // The order 2, 3, plug-in, AfterLogon is what tests rely on. With AutoLogon=0 the sequence
        // stops after event 2, and a test fires the rest itself.
        fire(2, 0);
        if (script_int(L"AutoLogon", 1) != 0) {
          set_state(L"logged on");
          fire(3, 0);
          call_plugin();
          after_logon();
        }
      }
    }
    Release();
  }

  void call_plugin() {
    auto it = store_->texts.find(L"adv.PluginDlls");
    if (it == store_->texts.end() || it->second.empty()) return;
    // Only the first entry of a list separated by commas or semicolons is used, and its folder is
    // removed: "C:\x\clipper.dll,other.dll" gives "clipper.dll".
    std::wstring name = it->second.substr(0, it->second.find_first_of(L",;"));
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    // A copy already loaded in the process is preferred, so the hook reaches the instance the
    // client is using. This call adds no reference, which is why such a module is not stored in
    // plugin_ and not freed by the destructor.
    HMODULE m = ::GetModuleHandleW(name.c_str());
    if (!m) {
      if (!plugin_) plugin_ = ::LoadLibraryW((my_folder() + name).c_str());
      m = plugin_;
    }
    if (!m) {
      record(L"plugin " + name + L" not loaded");
      return;
    }
    using hook = void(__stdcall*)();
    auto fn = reinterpret_cast<hook>(reinterpret_cast<void*>(::GetProcAddress(m, "ClipperChannelOpened")));
    if (!fn) {
      record(L"plugin " + name + L" has no ClipperChannelOpened");
      return;
    }
    record(L"plugin " + name + L" ClipperChannelOpened");
    // Runs on the control's thread, after event 3 and before the AfterLogon events, so those wait
    // until the hook returns.
    fn();
  }

  // AfterLogon=4:3,10:7 fires OnDisconnected(3), then OnFatalError(7).
  void after_logon() {
    const std::wstring list = script_text(L"AfterLogon");
    std::size_t at = 0;
    // For "4:3,10:7" the first pass takes "4:3" and fires event 4 with 3; the search resumes at
    // index 4, takes "10:7" and ends. An item without a colon gets argument 0, and an empty or
    // non-numeric one yields identifier 0 and is skipped.
    while (at < list.size()) {
      std::size_t end = list.find(L',', at);
      if (end == std::wstring::npos) end = list.size();
      const std::wstring item = list.substr(at, end - at);
      wchar_t* rest = nullptr;
      const long id = std::wcstol(item.c_str(), &rest, 0);
      const long arg = rest && *rest == L':' ? std::wcstol(rest + 1, nullptr, 0) : 0;
      if (id != 0) fire(id, arg);
      at = end + 1;
    }
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<store> store_;
  IDispatch* adv_ = nullptr;
  IDispatch* sec_ = nullptr;
  IOleClientSite* site_ = nullptr;
  IOleInPlaceSite* in_place_site_ = nullptr;
  HWND window_ = nullptr;
  point point_;
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;
  DWORD next_cookie_ = 0;
  std::shared_ptr<job> job_;
  unsigned jobs_ = 0;
  std::wstring state_ = L"idle";
  HMODULE plugin_ = nullptr;
};

LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    // The control passes itself as the creation parameter. Messages sent before this one find no
    // pointer and get default handling.
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* c = reinterpret_cast<control*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  // Cleared with the window's last message, so nothing can reach a control through a window that
  // has ended.
  if (msg == WM_NCDESTROY) ::SetWindowLongPtrW(w, GWLP_USERDATA, 0);
  if (!c || msg == WM_NCCREATE || msg == WM_NCDESTROY) return ::DefWindowProcW(w, msg, wp, lp);
  return c->on_message(w, msg, wp, lp);
}

class factory final : public IClassFactory {
 public:
  factory() { ++g_objects; }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused because the control's reference counting and identity do not defer to
    // an outer object.
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* c = new control();
    const HRESULT hr = static_cast<IDispatch*>(c)->QueryInterface(iid, out);
    // Gives up the constructor's reference. After a successful QueryInterface the client holds the
    // only one; after a failed one this destroys the control, so nothing is left behind.
    static_cast<IDispatch*>(c)->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ++g_locks;
    else
      --g_locks;
    return S_OK;
  }

 private:
  ~factory() { --g_objects; }
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Needed before anything else in the DLL runs: the default file paths, the window class and
    // registration depend on this handle.
    g_self = instance;
    ::DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new factory();
  const HRESULT hr = f->QueryInterface(iid, out);
  // Drops the creator's reference, which also destroys the factory when the requested interface is
  // not supported.
  f->Release();
  return hr;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() {
  // The factory counts as an object, so a client holding one keeps the DLL loaded even without
  // LockServer.
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

// Registers for the current user only, so a test prefix is all that changes.
extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(g_self, path, MAX_PATH);
  // A return value of MAX_PATH or more means the path was cut off; registering it would point COM
  // at a file that does not exist.
  if (n == 0 || n >= MAX_PATH) return SELFREG_E_CLASS;
  const std::wstring key = std::wstring(kClsidKey) + L"\\InprocServer32";
  HKEY k = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  static const wchar_t model[] = L"Apartment";
  // The length returned by GetModuleFileNameW leaves out the terminating zero, which a REG_SZ
  // value should include, hence n + 1 characters.
  LSTATUS r = ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), (n + 1) * sizeof(wchar_t));
  if (r == ERROR_SUCCESS)
    r = ::RegSetValueExW(k, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model);
  ::RegCloseKey(k);
  return r == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
  const std::wstring key = std::wstring(kClsidKey) + L"\\InprocServer32";
  // RegDeleteKeyW does not remove a key that has subkeys, so the inner key goes first. A key that
  // is already missing counts as success, which lets unregistration be repeated.
  const LSTATUS r = ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  // The class key goes too when nothing else was put under it.
  ::RegDeleteKeyW(HKEY_CURRENT_USER, kClsidKey);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

// Includes factories and settings objects as well as controls, so a leak test should release these
// too before it expects 0.
extern "C" __declspec(dllexport) long __stdcall ZNRdpControlObjects() { return g_objects; }

extern "C" __declspec(dllexport) HRESULT __stdcall ZNRdpControlPeers(IUnknown** site, IUnknown** sink) {
  if (!site || !sink) return E_POINTER;
  *site = nullptr;
  *sink = nullptr;
  // No live control is not an error: both pointers stay null and S_FALSE tells this apart from a
  // control without site or sink, which gives S_OK.
  if (!g_newest) return S_FALSE;
  g_newest->peers(site, sink);
  return S_OK;
}
