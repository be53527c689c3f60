// The control host under Wine, with the stand-in remote desktop control registered for this
// user (its own DllRegisterServer) and hosted in a real window. The stand-in records every
// call, so the tests check what reached the control as well as what came back; a listening
// socket on a thread of the test plays the server of Connect (it only reads and answers; the
// control and its events stay on the test's thread, pumped with a bounded wait); the
// stand-in's object count and the site and sink it hands out show whether the host lets go
// of every reference.
#include <gtest/gtest.h>

#include "win/axhost/ax_host.h"

#include "../support/fake_proxy.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace znwin;
using zntest::pump_until;

namespace {

// The registry path in TearDownTestSuite spells out the same class id, so the two have to change
// together.
const CLSID kControl = {0x7584C670, 0x2274, 0x4EFB, {0xB0, 0x0B, 0xD6, 0xAA, 0xBA, 0x6D, 0x38, 0x50}};
const IID kEvents = {0x336D5562, 0xEFA8, 0x482E, {0x8C, 0xB3, 0xC5, 0xC0, 0xFC, 0x7A, 0x7D, 0xB6}};
const CLSID kNobody = {0x0b5e2c4a, 0x91d3, 0x4f6e, {0xa1, 0x7c, 0x3e, 0x55, 0x20, 0x9d, 0x44, 0x01}};

// A DISPID has a meaning only together with its object: kServer on the control and kStartProgram
// on the secured settings are both 1. kSecured and kAdvanced are the properties that return those
// inner objects.
constexpr DISPID kServer = 1, kUserName = 3, kColorDepth = 100, kSecuredEnabled = 22;
constexpr DISPID kSecured = 97, kAdvanced = 101, kConnect = 30;
constexpr DISPID kRdpPort = 108, kPassword = 186, kPluginDlls = 170, kStartProgram = 1;

// The connection request the control must send, 19 bytes long, which its fourth byte (0x13) states
// as well. fake_server stops reading once that many have arrived.
const std::vector<std::uint8_t> kRequest = {0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00};

// Counts calls of the exported hook below; atomic, so the count holds whichever thread calls it.
// ConnectOpensTheConnectionAndFollowsTheReply sets it to 0 before each row.
std::atomic<int> g_channel_opened{0};

}  // namespace

// The session plug-in's test hook, exported by this program so the stand-in finds it with
// GetModuleHandle when PluginDlls names this program.
extern "C" __declspec(dllexport) void __stdcall ClipperChannelOpened() { ++g_channel_opened; }

namespace {

std::wstring temp_file(const wchar_t* name) {
  wchar_t dir[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, dir);
  // The process id keeps test programs that run side by side apart. GetTempPathW ends the folder
  // with a backslash, so none is added.
  return std::wstring(dir) + L"zn-axhost-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
}

std::vector<std::string> read_lines(const std::wstring& path) {
  // Binary mode keeps the bytes as the control wrote them. If the file does not exist yet, the
  // result is an empty list and no error.
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  for (auto& l : lines)
    if (l == want) return true;
  return false;
}

// 32-bit FNV-1a over the UTF-16 units, low byte first: U+00E9 goes in as E9 and then 00. It has to
// match the control's own hash byte for byte, or the password line in the record is not found.
std::string fnv1a_utf16(const std::wstring& s) {
  std::uint32_t h = 0x811c9dc5u;
  for (wchar_t c : s)
    for (std::uint8_t b : {static_cast<std::uint8_t>(c & 0xff), static_cast<std::uint8_t>(c >> 8)}) {
      // FNV-1a takes the exclusive or before the multiplication; the other order is plain FNV-1
      // and gives different values.
      h ^= b;
      h *= 0x01000193u;
    }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(h));
  return buf;
}

std::wstring exe_name() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  // Without a backslash find_last_of returns npos, and npos + 1 wraps to 0, so the whole string is
  // kept.
  return p.substr(p.find_last_of(L'\\') + 1);
}

struct event {
  DISPID id;
  unsigned args;
  // event_long gives 0 for a missing argument, so args is needed to tell an event without one from
  // an event that carries 0.
  long first;
  // The thread on which the handler ran; comparing it proves that events come in on the thread
  // that created the host.
  DWORD thread;
  bool operator==(const event& o) const {
    return id == o.id && args == o.args && first == o.first && thread == o.thread;
  }
};
std::ostream& operator<<(std::ostream& os, const event& e) {
  return os << "{" << e.id << " args " << e.args << " first " << e.first << " thread " << e.thread << "}";
}

// A plain top-level window for the control to live in.
HWND make_parent() {
  // make_parent runs once per test. From the second call on, the registration fails because the
  // class already exists, and the window is made from the first one.
  static const wchar_t kClass[] = L"ZNAxHostTestParent";
  WNDCLASSW wc{};
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  ::RegisterClassW(&wc);
  return ::CreateWindowExW(0, kClass, L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 640, 480,
                           nullptr, nullptr, wc.hInstance, nullptr);
}

// One connection on 127.0.0.1: reads the request, answers `reply`, then waits for the
// client to close. Every wait is bounded.
class fake_server {
 public:
  // The socket is listening before the constructor returns, so port() is valid at once, and a
  // client that connects before the thread reaches accept() waits in the queue.
  explicit fake_server(std::vector<std::uint8_t> reply) : reply_(std::move(reply)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_.get(), 1);
    // The address was bound with port 0, so the port the system picked has to be read back.
    int len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because serve() uses the listener and the reply at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~fake_server() { join(); }
  void join() {
    // The test joins by hand to read the results and the destructor joins again, so the second
    // call must do nothing. A std::thread destroyed while still joinable would end the program.
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return port_; }
  // The server thread writes this and peer_closed without a lock; it is join() that makes reading
  // them from the test's thread correct.
  std::vector<std::uint8_t> received;  // valid after join()
  bool peer_closed = false;            // valid after join()

 private:
  static bool wait_readable(SOCKET s) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv{static_cast<long>(zntest::kWaitMs / 1000), 0};
    // Winsock ignores the first argument of select. A timeout gives 0, and serve() then ends
    // without a connection.
    return ::select(0, &r, nullptr, nullptr, &tv) == 1;
  }
  void serve() {
    if (!wait_readable(listener_.get())) return;
    znwin::unique_socket c(::accept(listener_.get(), nullptr, nullptr));
    const DWORD timeout = zntest::kWaitMs;
    ::setsockopt(c.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::uint8_t buf[64];
    // TCP may split the request, so this reads on until 19 bytes are there. Bytes sent beyond the
    // request are kept too and would make the comparison with kRequest fail.
    while (received.size() < kRequest.size()) {
      const int n = ::recv(c.get(), reinterpret_cast<char*>(buf), sizeof buf, 0);
      if (n <= 0) return;
      received.insert(received.end(), buf, buf + n);
    }
    ::send(c.get(), reinterpret_cast<const char*>(reply_.data()), static_cast<int>(reply_.size()), 0);
    // Only a result of 0, an orderly close, counts. A timeout, a reset or further data leaves
    // peer_closed false.
    peer_closed = ::recv(c.get(), reinterpret_cast<char*>(buf), sizeof buf, 0) == 0;
  }

  std::vector<std::uint8_t> reply_;
  znwin::unique_socket listener_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 where nobody listens.
unsigned short closed_port() {
  // Port 0 makes bind choose a free port. The socket never listens and is closed on return, so a
  // connection to that port is refused.
  znwin::unique_socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

class AxHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The build folder as Wine sees it.
    std::wstring path = L"Z:";
    // Turns the build path into one that Wine can load: /build/x.dll becomes Z:\build\x.dll. Each
    // char is widened on its own, which is right for ASCII paths.
    for (const char* c = ZN_RDPCONTROL_DLL; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    dll_ = ::LoadLibraryW(path.c_str());
    ASSERT_NE(dll_, nullptr);
    auto reg = reinterpret_cast<HRESULT(__stdcall*)()>(
        reinterpret_cast<void*>(::GetProcAddress(dll_, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    // Number of control objects still alive; TearDown and several tests compare it with 0 to find
    // leaked references.
    objects_ = reinterpret_cast<long(__stdcall*)()>(
        reinterpret_cast<void*>(::GetProcAddress(dll_, "ZNRdpControlObjects")));
    // Hands out the site and sink the host gave the control, so a test can check their reference
    // counts after the host is gone.
    peers_ = reinterpret_cast<HRESULT(__stdcall*)(IUnknown**, IUnknown**)>(
        reinterpret_cast<void*>(::GetProcAddress(dll_, "ZNRdpControlPeers")));
  }
  static void TearDownTestSuite() {
    auto unreg = reinterpret_cast<HRESULT(__stdcall*)()>(
        reinterpret_cast<void*>(::GetProcAddress(dll_, "DllUnregisterServer")));
    if (unreg) {
      EXPECT_EQ(unreg(), S_OK);
    }
    HKEY k = nullptr;
    // The key must be gone after DllUnregisterServer, or the test would leave its class registered
    // for the user.
    EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Classes\\CLSID\\{7584C670-2274-4EFB-B00B-D6AABA6D3850}", 0,
                              KEY_READ, &k),
              ERROR_SUCCESS);
    if (k) ::RegCloseKey(k);
  }

  void SetUp() override {
    // Makes this thread a single-threaded apartment, which controls in a window need; TearDown
    // ends it again. The file paths are put into the environment before a test creates a control.
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    record_ = temp_file(L"calls.txt");
    ini_ = temp_file(L"script.ini");
    ::DeleteFileW(record_.c_str());
    ::DeleteFileW(ini_.c_str());
    ::SetEnvironmentVariableW(L"ZN_RDPCONTROL_LOG", record_.c_str());
    ::SetEnvironmentVariableW(L"ZN_RDPCONTROL_INI", ini_.c_str());
    parent_ = make_parent();
    ASSERT_NE(parent_, nullptr);
  }
  // The order matters: the parent window goes first, then the objects are counted, and COM is shut
  // down after that.
  void TearDown() override {
    ::DestroyWindow(parent_);
    // Whatever a test made is gone once its hosts are.
    EXPECT_EQ(objects_(), 0);
    ::OleUninitialize();
    ::DeleteFileW(record_.c_str());
    ::DeleteFileW(ini_.c_str());
  }

  void script(const std::string& text) {
    // Opening the stream empties the file, so each script replaces the one before. The temporary
    // is closed at the end of the statement, so the text is on disk before a control is created.
    std::ofstream(std::filesystem::path(ini_), std::ios::binary) << "[Script]\r\n" << text;
  }

  HRESULT create(ax_host& host, const RECT& r = {10, 20, 410, 320}) {
    // The handler keeps a pointer to the fixture, so the host must not outlive it; the tests hold
    // to this by keeping hosts as locals.
    return host.create(parent_, r, kControl, kEvents, [this](DISPID id, const DISPPARAMS& p) {
      events_.push_back({id, p.cArgs, event_long(p, 0), ::GetCurrentThreadId()});
    });
  }
  std::vector<event> wait_events(std::size_t n) {
    // On a timeout this still returns what has arrived, so the caller's comparison shows which
    // events are missing.
    pump_until([&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<std::string> record() const { return read_lines(record_); }
  void check_child_window(ax_host& host);

  static inline HMODULE dll_ = nullptr;
  static inline long(__stdcall* objects_)() = nullptr;
  static inline HRESULT(__stdcall* peers_)(IUnknown**, IUnknown**) = nullptr;
  std::wstring record_, ini_;
  HWND parent_ = nullptr;
  std::vector<event> events_;
};

// Created through the system's COM (a class object registered in this process under another
// class id) and through the user's registration, which Wine's COM does not read.
TEST_F(AxHost, ControlIsAChildWindowThatFollowsMove) {
  const CLSID kAlias = {0x0b5e2c4a, 0x91d3, 0x4f6e, {0xa1, 0x7c, 0x3e, 0x55, 0x20, 0x9d, 0x44, 0x03}};
  auto get_class = reinterpret_cast<HRESULT(__stdcall*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(::GetProcAddress(dll_, "DllGetClassObject")));
  ASSERT_NE(get_class, nullptr);
  com_ptr<IUnknown> factory;
  // The class object is asked for with the control's real id and then registered under kAlias, so
  // creating kAlias makes the same control without any registry entry.
  ASSERT_EQ(get_class(kControl, IID_IClassFactory, reinterpret_cast<void**>(factory.put())), S_OK);
  DWORD registration = 0;
  ASSERT_EQ(::CoRegisterClassObject(kAlias, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &registration),
            S_OK);
  for (const CLSID& clsid : {kAlias, kControl}) {
    SCOPED_TRACE(clsid == kAlias ? "registered in the process" : "registered for the user");
    ax_host host;
    ASSERT_EQ(host.create(parent_, {10, 20, 410, 320}, clsid, kEvents, [](DISPID, const DISPPARAMS&) {}),
              S_OK);
    check_child_window(host);
  }
  ::CoRevokeClassObject(registration);
}

void AxHost::check_child_window(ax_host& host) {
  HWND w = host.window();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(host.dispatch(), nullptr);
  EXPECT_EQ(::GetParent(w), parent_);
  wchar_t cls[64] = {};
  ::GetClassNameW(w, cls, 64);
  EXPECT_STREQ(cls, L"ZNRdpControl");

  auto client_rect = [&] {
    RECT r;
    ::GetWindowRect(w, &r);
    ::MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
    return std::vector<long>{r.left, r.top, r.right, r.bottom};
  };
  EXPECT_EQ(client_rect(), (std::vector<long>{10, 20, 410, 320}));
  host.move({0, 0, 200, 100});
  EXPECT_EQ(client_rect(), (std::vector<long>{0, 0, 200, 100}));
}

TEST_F(AxHost, PropertiesReachTheControlAndReadBack) {
  // Has to be written before the control is created; the value is read back near the end of the
  // test.
  script("SecuredSettingsEnabled=0\r\n");
  ax_host host;
  ASSERT_EQ(create(host), S_OK);
  com_ptr<IDispatch> adv, sec;
  ASSERT_EQ(get_dispatch(host.dispatch(), kAdvanced, &adv), S_OK);
  ASSERT_EQ(get_dispatch(host.dispatch(), kSecured, &sec), S_OK);

  struct row {
    // A borrowed pointer: host, adv and sec have to stay alive while the rows are used.
    IDispatch* object;
    DISPID id;
    // Selects the pair of calls: true uses put_text and get_text with value, false uses put_long
    // and get_long with number.
    bool text;
    long number;
    std::wstring value;
    std::string line;  // what the control records
  };
  // The record is in UTF-8, so U+674E is looked for as E6 9D 8E. Properties of the inner objects
  // are recorded with an adv. or sec. prefix.
  const row rows[] = {
      {host.dispatch(), kServer, true, 0, L"10.1.2.3", "put Server=10.1.2.3"},
      {host.dispatch(), kUserName, true, 0, L"\x674e\x96f7", "put UserName=\xe6\x9d\x8e\xe9\x9b\xb7"},
      {host.dispatch(), kColorDepth, false, 24, L"", "put ColorDepth=24"},
      {adv.get(), kRdpPort, false, 4000, L"", "put adv.RDPPort=4000"},
      {adv.get(), kPluginDlls, true, 0, L"clipper.dll", "put adv.PluginDlls=clipper.dll"},
      {sec.get(), kStartProgram, true, 0, L"c:\\apps\\run.exe -x", "put sec.StartProgram=c:\\apps\\run.exe -x"},
      {adv.get(), 191, false, -1, L"", "put adv.RedirectDrives=-1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    if (r.text) {
      ASSERT_EQ(put_text(r.object, r.id, r.value), S_OK);
      std::wstring back;
      ASSERT_EQ(get_text(r.object, r.id, &back), S_OK);
      EXPECT_EQ(back, r.value);
    } else {
      ASSERT_EQ(put_long(r.object, r.id, r.number), S_OK);
      long back = 0;
      ASSERT_EQ(get_long(r.object, r.id, &back), S_OK);
      EXPECT_EQ(back, r.number);
    }
    EXPECT_TRUE(has_line(record(), r.line));
  }

  // The password goes in, never comes out, and the record holds only its length and hash.
  const std::wstring password = L"s3cr\x00e9t!";
  ASSERT_EQ(put_text(adv.get(), kPassword, password), S_OK);
  long dummy = 0;
  EXPECT_EQ(get_long(adv.get(), kPassword, &dummy), DISP_E_MEMBERNOTFOUND);
  // The length counts UTF-16 units: the password has 7, although its accented letter would make it
  // 8 bytes in UTF-8.
  EXPECT_TRUE(has_line(record(), "put adv.ClearTextPassword=len 7 fnv1a " + fnv1a_utf16(password)));
  std::ifstream in(std::filesystem::path(record_), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  // Searches the whole file and not single lines, so the password's beginning would be found
  // anywhere in it.
  EXPECT_EQ(all.str().find("s3cr"), std::string::npos);

  // Starts at -1, so a call that reports success without storing a value cannot pass for the
  // expected 0.
  long enabled = -1;
  ASSERT_EQ(get_long(host.dispatch(), kSecuredEnabled, &enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  // The control has no member 55. Both a put and a call must fail with that code, and the put
  // still leaves a line in the record.
  EXPECT_EQ(put_long(host.dispatch(), 55, 1), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(call(host.dispatch(), 55), DISP_E_MEMBERNOTFOUND);
  EXPECT_TRUE(has_line(record(), "put #55 unknown"));
}

TEST_F(AxHost, FiredEventsArriveOnTheCreatingThreadWithTheirArgument) {
  ax_host host;
  ASSERT_EQ(create(host), S_OK);
  // The same string gives the same message number to whoever registers it, so the test and the
  // control agree without a shared constant.
  const UINT fire = ::RegisterWindowMessageW(L"ZNRdpControlFire");
  HWND w = ::FindWindowExW(parent_, nullptr, L"ZNRdpControl", nullptr);
  ASSERT_EQ(w, host.window());
  const DWORD me = ::GetCurrentThreadId();
  const std::vector<event> want = {{1, 0, 0, me}, {4, 1, 516, me}, {10, 1, -7, me}, {3, 0, 0, me}};
  // Fired from another thread, as a test driving a connector from outside would.
  std::thread([&] {
    // Posting does not wait for the window's thread. SendMessage would block here, because that
    // thread is waiting in join() and handles no messages.
    for (const event& e : want) ::PostMessageW(w, fire, e.id, e.first);
  }).join();
  EXPECT_EQ(wait_events(want.size()), want);
}

// Events arrive with their arguments stored last first, in whatever type the control chose.
TEST(EventLong, CountsFromTheFirstDeclaredArgumentAndConverts) {
  long by_ref = 77;
  VARIANT args[4];
  for (VARIANT& v : args) ::VariantInit(&v);
  // DISPPARAMS holds the arguments in reverse, so with four of them declared index 0 is args[3]
  // and index 3 is args[0].
  args[3].vt = VT_I4;  // first declared
  args[3].lVal = 516;
  args[2].vt = VT_I2;
  args[2].iVal = -3;
  args[1].vt = VT_BYREF | VT_I4;
  args[1].plVal = &by_ref;
  args[0].vt = VT_BSTR;  // last declared
  args[0].bstrVal = ::SysAllocString(L"12");
  const DISPPARAMS params{args, nullptr, 4, 0};
  struct row {
    unsigned index;
    // Indexes 4 and 100 lie past the last argument and must give 0 without reading outside the
    // array.
    long want;
  } rows[] = {{0, 516}, {1, -3}, {2, 77}, {3, 12}, {4, 0}, {100, 0}};
  for (const row& r : rows) EXPECT_EQ(event_long(params, r.index), r.want) << "index " << r.index;
  // Turns the string "12" into "x2", which does not convert to a number, so the result must fall
  // back to 0.
  args[0].bstrVal[0] = L'x';
  EXPECT_EQ(event_long(params, 3), 0);  // not a number
  const DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(event_long(none, 0), 0);
  ::VariantClear(&args[0]);
}

TEST_F(AxHost, ConnectOpensTheConnectionAndFollowsTheReply) {
  // Confirm and refusal are both 11 bytes long, as the fourth byte (0x0b) says, and differ only in
  // the sixth: 0xd0 is the X.224 connection confirm, 0x80 a disconnect request.
  const std::vector<std::uint8_t> confirm = {0x03, 0x00, 0x00, 0x0b, 0x06, 0xd0, 0x00, 0x00, 0x12, 0x34, 0x00};
  const std::vector<std::uint8_t> refusal = {0x03, 0x00, 0x00, 0x0b, 0x06, 0x80, 0x00, 0x00, 0x12, 0x34, 0x00};
  const DWORD me = ::GetCurrentThreadId();
  struct row {
    const char* name;
    std::string script;
    const std::vector<std::uint8_t>* reply;  // null: nobody listens
    std::vector<event> events;
    // Lines that must be somewhere in the record; order and further lines are not checked, while
    // events has to match in full.
    std::vector<std::string> lines;
  };
  // Event 4 carries the reason as a number: 0x904 is recorded as 2308, and a refused connection
  // gives 516 unless ConnectFailReason replaces it. In AfterLogon, 10:5 means event 10 with
  // argument 5. With AutoLogon=0 event 3 does not come, and neither do the events scripted to
  // follow it.
  const row rows[] = {
      {"confirm", "", &confirm, {{1, 0, 0, me}, {2, 0, 0, me}, {3, 0, 0, me}},
       {"call Connect", "event 1", "reply 0300000b06d00000123400", "event 2", "event 3"}},
      {"confirm, no automatic logon, then scripted events", "AutoLogon=0\r\nAfterLogon=4:3\r\n", &confirm,
       {{1, 0, 0, me}, {2, 0, 0, me}}, {"event 2"}},
      {"confirm, scripted events after logon", "AfterLogon=10:5,4:3\r\n", &confirm,
       {{1, 0, 0, me}, {2, 0, 0, me}, {3, 0, 0, me}, {10, 1, 5, me}, {4, 1, 3, me}}, {"event 4 3"}},
      {"no confirm", "", &refusal, {{1, 0, 0, me}, {4, 1, 0x904, me}},
       {"reply 0300000b06800000123400", "reply bad", "event 4 2308"}},
      {"refused", "", nullptr, {{1, 0, 0, me}, {4, 1, 516, me}}, {"event 4 516"}},
      {"refused, scripted reason", "ConnectFailReason=260\r\n", nullptr, {{1, 0, 0, me}, {4, 1, 260, me}},
       {"event 4 260"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ::DeleteFileW(record_.c_str());
    // Script, record, events and hook count all start afresh in each row, so nothing from the row
    // before can satisfy a check.
    script(r.script);
    events_.clear();
    g_channel_opened = 0;
    // Lives outside the block that holds the host, because it has to see the connection close when
    // the host is destroyed.
    std::unique_ptr<fake_server> server;
    if (r.reply) server = std::make_unique<fake_server>(*r.reply);
    {
      ax_host host;
      ASSERT_EQ(create(host), S_OK);
      com_ptr<IDispatch> adv;
      ASSERT_EQ(get_dispatch(host.dispatch(), kAdvanced, &adv), S_OK);
      ASSERT_EQ(put_text(host.dispatch(), kServer, L"127.0.0.1"), S_OK);
      ASSERT_EQ(put_long(adv.get(), kRdpPort, server ? server->port() : closed_port()), S_OK);
      // Names this program as the plug-in, so the control finds ClipperChannelOpened in it.
      ASSERT_EQ(put_text(adv.get(), kPluginDlls, exe_name()), S_OK);
      ASSERT_EQ(call(host.dispatch(), kConnect), S_OK);
      EXPECT_EQ(wait_events(r.events.size()), r.events);
      const std::vector<std::string> lines = record();
      for (const std::string& l : r.lines) EXPECT_TRUE(has_line(lines, l)) << l;
      // The size is tested first, so events[2] is not read in the rows with two events. The hook
      // must be called once after a logon and not at all otherwise.
      const bool logged_on = r.events.size() >= 3 && r.events[2].id == 3;
      EXPECT_EQ(g_channel_opened.load(), logged_on ? 1 : 0);
    }
    if (server) {
      // The host's end closed the connection the control kept.
      server->join();
      EXPECT_EQ(server->received, kRequest);
      EXPECT_TRUE(server->peer_closed);
    }
    EXPECT_EQ(objects_(), 0);
  }
}

TEST_F(AxHost, FailedCreateLeavesNothing) {
  const IID kOtherEvents = {0x0b5e2c4a, 0x91d3, 0x4f6e, {0xa1, 0x7c, 0x3e, 0x55, 0x20, 0x9d, 0x44, 0x02}};
  struct row {
    const char* name;
    CLSID clsid;
    IID events;
  };
  // The first row fails before there is a control. In the second the control exists but lacks the
  // asked-for event interface, so create() has to undo what it has already made.
  const row rows[] = {{"class not registered", kNobody, kEvents},
                      {"control without that connection point", kControl, kOtherEvents}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ax_host host;
    EXPECT_TRUE(FAILED(host.create(parent_, {0, 0, 100, 100}, r.clsid, r.events, [](DISPID, const DISPPARAMS&) {})));
    EXPECT_EQ(host.window(), nullptr);
    EXPECT_EQ(host.dispatch(), nullptr);
    EXPECT_EQ(::GetWindow(parent_, GW_CHILD), nullptr);
    EXPECT_EQ(objects_(), 0);
    // destroy() must also be harmless on a host whose create() failed.
    host.destroy();
  }
}

TEST_F(AxHost, EveryWayToEndReleasesControlSiteAndSink) {
  enum class end { destroy_twice, destructor, from_event };
  for (end how : {end::destroy_twice, end::destructor, end::from_event}) {
    SCOPED_TRACE(static_cast<int>(how));
    IUnknown* site = nullptr;
    IUnknown* sink = nullptr;
    {
      // Held by pointer, so the destructor case can end the host in the middle of the block,
      // before the checks.
      auto host = std::make_unique<ax_host>();
      bool ended = false;
      ASSERT_EQ(host->create(parent_, {0, 0, 100, 100}, kControl, kEvents,
                             [&](DISPID id, const DISPPARAMS&) {
                               // The connector closes its dialog on OnDisconnected.
                               if (id == 4) {
                                 // The host is torn down from inside its own event handler, while
                                 // the control's call is still on the stack. The ax_host object
                                 // itself stays alive until the block ends.
                                 host->destroy();
                                 ended = true;
                               }
                             }),
                S_OK);
      // Both pointers come with a reference that the test owns and gives back at the end.
      ASSERT_EQ(peers_(&site, &sink), S_OK);
      ASSERT_NE(site, nullptr);
      ASSERT_NE(sink, nullptr);
      com_ptr<IDispatch> adv;
      ASSERT_EQ(get_dispatch(host->dispatch(), kAdvanced, &adv), S_OK);
      // An inner object still held here would keep the object count from reaching 0.
      adv.reset();
      switch (how) {
        case end::destroy_twice:
          host->destroy();
          EXPECT_EQ(host->window(), nullptr);
          EXPECT_EQ(host->dispatch(), nullptr);
          host->destroy();
          break;
        case end::destructor:
          host.reset();
          break;
        case end::from_event:
          ::PostMessageW(host->window(), ::RegisterWindowMessageW(L"ZNRdpControlFire"), 4, 2);
          // The event was posted, so it is delivered by this pump; ended is set only after
          // destroy() has returned.
          EXPECT_TRUE(pump_until([&] { return ended; }));
          EXPECT_EQ(host->window(), nullptr);
          break;
      }
      EXPECT_EQ(objects_(), 0);
    }
    EXPECT_EQ(::GetWindow(parent_, GW_CHILD), nullptr);
    // Ours were the last references.
    EXPECT_EQ(site->Release(), 0u);
    EXPECT_EQ(sink->Release(), 0u);
  }
}

}  // namespace
