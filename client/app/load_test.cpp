/*
 * Plays many users at once by starting one client process per test number, in rounds. Each round
 * starts the clients, sleeps, asks their windows to close, sleeps again and ends what is left. The
 * settings are read anew before each round, so an edit of Config.ini takes effect at the next
 * round, and the exit setting is looked at only between rounds.
 */
#include "app/load_test.h"

#include <string>

#include "ZNPublic.h"
#include "app/client_app.h"
#include "app/environment.h"
#include "log/znlog.h"
#include "startup/start_args.h"

namespace znclient {

namespace {

// The test accounts share one password, kept as a setting in its ZNl form so the program
// never holds it in plain text: [Temp] Test_Pwd.
constexpr wchar_t kTestPasswordKey[] = L"Test_Pwd";

struct LoadTestSettings {
  int number, count, sleep_logon, sleep_logoff, to_exit;
  std::wstring app_name, app_type, password;
};

LoadTestSettings read_settings(const CZNClientApp& app) {
  LoadTestSettings s;
  s.number = app.GetProfileInt(kTempSection, L"Test_Number", 1);
  s.count = app.GetProfileInt(kTempSection, L"Test_Count", 1);
  s.app_name = app.GetProfileString(kTempSection, L"Test_AppName", L"");
  s.app_type = app.GetProfileString(kTempSection, L"Test_AppType", L"0");
  s.sleep_logon = app.GetProfileInt(kTempSection, L"Test_Sleep_Logon", 300000);
  s.sleep_logoff = app.GetProfileInt(kTempSection, L"Test_Sleep_Logoff", 600000);
  s.to_exit = app.GetProfileInt(kTempSection, L"Test_ToExit", 0);
  s.password = app.GetProfileString(kTempSection, kTestPasswordKey, L"");
  return s;
}

// The test number travels encrypted as the user name argument's source, while the password is
// passed on as stored. A failed start is logged and the round goes on.
void start_child(const std::wstring& exe, const LoadTestSettings& s, int n) {
  const std::u16string line = zncore::load_test_command_line(
      to_u16(exe), to_u16(s.app_name), to_u16(s.app_type),
      to_u16(CZNDEncrypt::ZNl_Encrypt_str(std::to_wstring(n))), to_u16(s.password),
      zncore::load_test_address(n));
  // CreateProcessW may write into its command line, so it needs a modifiable buffer.
  std::wstring cmd = to_w(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &pi)) {
    // Closing both handles does not end the child; it only drops this process's hold on it.
    znwin::unique_handle process(pi.hProcess), thread(pi.hThread);
  } else {
    znlog::log("run_load_test|CreateProcess fails|%d", n);
  }
}

}  // namespace

void run_load_test(CZNClientApp& app) {
  const std::wstring exe = app.program_folder + L"\\client.exe";
  for (LoadTestSettings s = read_settings(app); s.to_exit == 0; s = read_settings(app)) {
    // With number 5 and count 3, last is 8 and users 5, 6 and 7 run. A zero or negative count
    // gives an empty range.
    const int last = s.number + (s.count > 0 ? s.count : 0);
    for (int n = s.number; n < last; ++n) start_child(exe, s, n);
    ::Sleep(static_cast<DWORD>(s.sleep_logon));
    for (int n = s.number; n < last; ++n) {
      const std::wstring title = L"VANT Browser - " + std::to_wstring(n);
      // The window is found by its exact title, and WM_CLOSE is posted so that a hanging client
      // cannot block the loop.
      if (HWND w = ::FindWindowW(nullptr, title.c_str())) ::PostMessageW(w, WM_CLOSE, 0, 0);
    }
    ::Sleep(static_cast<DWORD>(s.sleep_logoff));
    end_processes_named(L"connector.exe");
    // This process is itself a client.exe; end_processes_named leaves it out by its id.
    end_processes_named(L"client.exe");
  }
}

}  // namespace znclient
