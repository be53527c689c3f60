// The test's side of connector.exe: a window playing the browser, a per-test program folder
// with the connector, its libraries, the stand-in plug-in and control, and helpers to start,
// register, send blocks and read what the stand-ins recorded.
#pragma once
#include <gtest/gtest.h>

#include "win/handles/handles.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Clipper.h"
#include "cntrmsg/cntr_messages.h"

namespace fs = std::filesystem;
namespace c = zncore::cntr;

namespace zntest {

// All three lie above WM_USER, so FakeBrowser::proc records them in `posted` when they reach the
// browser window.
inline constexpr UINT WM_APP_SHOWN = WM_USER + 4;
inline constexpr UINT WM_END_REQUEST = WM_USER + 8;
inline constexpr UINT WM_CLOSING = WM_USER + 49;
inline constexpr const char kPassword[] = "S3cret!pw";

// Turns "/a/b.dll" into "Z:\a\b.dll", which holds where drive Z: maps the Unix root, as Wine sets
// it up. Each byte is widened on its own, so the path has to be ASCII.
inline std::wstring WinPath(const std::string& unix_path) {
  std::wstring w = L"Z:";
  for (char ch : unix_path) w += ch == '/' ? L'\\' : static_cast<wchar_t>(ch);
  return w;
}

// A file that does not exist yet reads as empty text, so calls() and control_calls() give an empty
// list before anything is recorded.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at line feeds only: a carriage return stays at the end of its line, and a final line feed
// adds no empty line.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// The browser's side: a hidden window that keeps every block and message it gets.
struct FakeBrowser {
  struct Block {
    HWND from;
    ULONG_PTR dw_data;
    c::block bytes;
  };
  std::vector<Block> blocks;
  // Message and wParam of whatever arrives at or above WM_USER, sent or posted; the lParam is not
  // kept.
  std::vector<std::pair<UINT, WPARAM>> posted;
  // Called inside WM_COPYDATA, as the real browser answers a registration.
  std::function<void(HWND from, const c::block&)> on_block;
  // Declared last and so destroyed first, while the members that proc writes to still exist.
  znwin::unique_hwnd window;

  // The window stores this object's address, so the object must stay where it was constructed. The
  // class is registered once per process, however many browsers the tests create.
  FakeBrowser() {
    static const ATOM cls = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &FakeBrowser::proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"ZNTestBrowser";
      return ::RegisterClassW(&wc);
    }();
    window.reset(::CreateWindowExW(0, MAKEINTATOM(cls), L"browser", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), this));
  }
  HWND hwnd() const { return window.get(); }

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      ::SetWindowLongPtrW(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    // Null for messages that come before WM_NCCREATE; those go straight to the default procedure.
    auto* self = reinterpret_cast<FakeBrowser*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && msg == WM_COPYDATA) {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      const auto* p = static_cast<const std::uint8_t*>(cds->lpData);
      // WM_COPYDATA memory is valid only while the message is handled, hence the copy.
      self->blocks.push_back({reinterpret_cast<HWND>(wp), cds->dwData, c::block(p, p + cds->cbData)});
      // The callback gets a reference into `blocks`. Another block arriving during a nested send
      // can move that storage, so a callback has to finish with the bytes before it sends or
      // pumps.
      if (self->on_block) self->on_block(reinterpret_cast<HWND>(wp), self->blocks.back().bytes);
      return TRUE;
    }
    if (self && msg >= WM_USER) self->posted.emplace_back(msg, wp);
    return ::DefWindowProcW(h, msg, wp, lp);
  }
};

// Pumps this thread's messages until `done` holds or `ms` pass.
inline bool pump_until(const std::function<bool()>& done, DWORD ms = 20000) {
  // The condition is tested before the first wait, then after each wake-up and once more when the
  // time is up. A change that brings no message to this thread, such as a line written to a file,
  // is therefore noticed only at the next message or at the end.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
  return true;
}

// The type stays at its default 0, an application. The executable and icon names are set together
// because the encoder writes them only as a pair.
inline c::ConnectorParamsRecord sample_params() {
  c::ConnectorParamsRecord p;
  p.platform_user = u"alice";
  p.mac_address = u"00-11-22-33-44-55";
  p.server_address = u"127.0.0.1";
  p.gateway_port = 5000;
  p.ts_port = 3389;
  p.domain = u"CORP";
  p.user_name = u"ts-alice";
  // The minus one leaves out the terminating null, which would otherwise become part of the text.
  p.password = std::u16string(kPassword, kPassword + sizeof kPassword - 1);
  p.startup_path = u"C:\\start.exe";
  p.short_name = u"Notes";
  p.full_name = u"C:\\notes.exe";
  p.inner_server = u"10.1.2.3";
  p.agent_port = 7000;
  p.start_program = u"C:\\start.exe \"alice\"";
  p.exe_name = u"notes.exe";
  p.icon_name = u"notes.ico";
  return p;
}

class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* temp = std::getenv("TEMP");
    // Process id plus test name keeps test processes that run side by side out of each other's
    // folders.
    dir_ = fs::path(temp ? temp : ".") /
           ("zn-connector-" + std::to_string(::GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The libraries go beside the program because Windows looks for them in the program's own
    // folder first.
    fs::copy_file(WinPath(ZN_CONNECTOR_EXE), dir_ / "connector.exe");
    fs::copy_file(WinPath(ZN_CLIPPER_DLL), dir_ / "clipper.dll");
    fs::copy_file(WinPath(ZN_ZNPUBLIC_DLL), dir_ / "ZNPublic.dll");
    fs::copy_file(WinPath(ZN_ZNPROXY_DLL), dir_ / "ZNProxy.dll");
    fs::copy_file(WinPath(ZN_RDPCONTROL_DLL), dir_ / "rdpcontrol.dll");
    register_control(dir_ / "rdpcontrol.dll");
    // The stand-in control records into this folder and, unless a test says otherwise,
    // holds every connection attempt: the connector stays in its session's first steps.
    ::SetEnvironmentVariableW(L"ZN_RDPCONTROL_INI", (dir_ / "rdpcontrol.ini").wstring().c_str());
    ::SetEnvironmentVariableW(L"ZN_RDPCONTROL_LOG", (dir_ / "rdpcontrol-calls.txt").wstring().c_str());
    // A later call replaces the whole script, so a test that wants another behaviour writes its
    // own before it starts the connector.
    control_script("Connect=hold\r\n");
    config("[ZNClient]\r\nDebug=1\r\n");
  }
  void TearDown() override {
    // a test may point the plug-in's record and script elsewhere; the next one starts clean
    ::SetEnvironmentVariableW(L"ZN_CLIPPER_LOG", nullptr);
    ::SetEnvironmentVariableW(L"ZN_CLIPPER_INI", nullptr);
    if (process_) {
      // Termination is asynchronous, and a running program's files cannot be deleted, so the wait
      // has to come before the folder is removed.
      if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) ::TerminateProcess(process_.get(), 9);
      ::WaitForSingleObject(process_.get(), 10000);
      process_.reset();
    }
    unregister_control();
    std::error_code ec;
    // With an error code a failed removal does not throw; SetUp clears a leftover folder of the
    // same name.
    fs::remove_all(dir_, ec);
  }
  static constexpr wchar_t kControlKey[] = L"Software\\Classes\\CLSID\\{7584C670-2274-4EFB-B00B-D6AABA6D3850}";
  // The stand-in control under the control's class id, for this user only.
  static void register_control(const fs::path& dll) {
    // Classes under the current user take precedence over machine-wide ones and need no
    // administrator rights.
    HKEY key = nullptr;
    const std::wstring sub = std::wstring(kControlKey) + L"\\InprocServer32";
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != 0) return;
    const std::wstring path = dll.wstring();
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    static const wchar_t model[] = L"Apartment";
    ::RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof(model));
    ::RegCloseKey(key);
  }
  static void unregister_control() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kControlKey); }
  void control_script(const std::string& lines) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // following start().
    std::ofstream(dir_ / "rdpcontrol.ini", std::ios::binary) << "[Script]\r\n" << lines;
  }
  std::vector<std::string> control_calls() const { return lines_of(read_file(dir_ / "rdpcontrol-calls.txt")); }
  void config(const std::string& text) { std::ofstream(dir_ / "Config.ini", std::ios::binary) << text; }

  bool start(const std::wstring& args) {
    // CreateProcessW may write into its command line, so it gets a mutable string; the quotes keep
    // a folder with blanks in one piece.
    std::wstring cmd = L"\"" + (dir_ / "connector.exe").wstring() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    process_.reset(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return true;
  }
  bool start_for(const FakeBrowser& b, const std::wstring& id = L"10.1.2.3") {
    return start(id + L" " + std::to_wstring(reinterpret_cast<UINT_PTR>(b.hwnd())) + L" 0 42 1");
  }
  // Registers the connector and answers with `params`; the connector's window, or null.
  HWND register_with(FakeBrowser& b, const std::optional<c::ConnectorParamsRecord>& params) {
    HWND connector = nullptr;
    // Runs inside pump_until, while the connector is still waiting for its registration to return,
    // so the answer reaches it before that call ends. Blocks that are no registration are recorded
    // but not answered. Without `params` the connector registers and hears nothing back.
    b.on_block = [&](HWND from, const c::block& bytes) {
      const auto r = c::decode_register(bytes);
      if (!r) return;
      connector = from;
      if (params) send(from, *c::encode(*params), b.hwnd());
    };
    if (!start_for(b) || !pump_until([&] { return connector != nullptr; })) return nullptr;
    b.on_block = nullptr;
    return connector;
  }
  // SMTO_NORMAL lets this thread serve incoming sent messages while it waits, so a connector that
  // sends the browser a block meanwhile does not deadlock. A result of 0 can mean a time-out after
  // ten seconds as well as the receiver's own answer.
  static LRESULT send(HWND to, const c::block& bytes, HWND from, ULONG_PTR dw_data = 0) {
    COPYDATASTRUCT cds{dw_data, static_cast<DWORD>(bytes.size()), const_cast<std::uint8_t*>(bytes.data())};
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(to, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&cds),
                          SMTO_NORMAL, 10000, &result);
    return static_cast<LRESULT>(result);
  }
  std::vector<std::string> calls() const { return lines_of(read_file(dir_ / "clipper-calls.txt")); }
  std::string log() const { return read_file(dir_ / "znconnector.log"); }
  // Serves this thread's windows meanwhile: the connector may be sending the browser a block.
  bool ended(DWORD ms = 20000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    HANDLE h = process_.get();
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // With no time left this is a plain poll, so ended(0) tells whether the process has exited
      // without waiting.
      if (left.count() <= 0) return ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
      // The first wait result is the process handle; the next one means messages, which are served
      // before waiting again for the remaining time.
      if (::MsgWaitForMultipleObjects(1, &h, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT) == WAIT_OBJECT_0)
        return true;
      MSG m;
      while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
      }
    }
  }

  fs::path dir_;
  znwin::unique_handle process_;
};

inline std::wstring window_text(HWND h) {
  wchar_t buf[512] = {};
  ::GetWindowTextW(h, buf, 512);
  return buf;
}

// A missing control reads as empty text, and anything beyond 2047 characters is cut.
inline std::wstring state_text(HWND connector) {
  wchar_t buf[2048] = {};
  ::GetDlgItemTextW(connector, 1371, buf, 2048);
  return buf;
}

inline void clipper_script(const fs::path& dir, const std::string& lines) {
  std::ofstream(dir / "clipper.ini", std::ios::binary) << "[Script]\r\n" << lines;
}
// Compares whole lines exactly, so a prefix or a stray carriage return does not match.
inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace zntest
