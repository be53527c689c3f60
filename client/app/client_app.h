// CZNClientApp: the application object of client.exe. Its start-up reads Config.ini, starts
// the log, the skin and the language texts, decides the start mode, hands a shortcut or web
// start to a browser that already runs (or refuses a second interactive start), prepares
// the environment and runs the browser dialog, re-creating it up to three times.
//
// Everything here runs on the process's main thread (the UI thread). Other Parts reach the
// application state through theApp().
#pragma once
#include "win/handles/handles.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "buffers/byte_buffer.h"
#include "startup/start_args.h"

namespace znclient {
class SkinEngine;
class CZNBrowser;

using zncore::EClientStartMode;
using zncore::ShortcutStartRecord;
using zncore::WebStartRecord;

// Fixed names; the braces are part of them.
inline constexpr wchar_t kMainWndMappingName[] =
    L"Global\\ClntMainWnd{91D51700-E7D5-4dd8-8C3F-A7A5C9E15EF2}";
inline constexpr wchar_t kCloseClientEventName[] =
    L"Local\\CloseClient{91D51700-E7D5-4dd8-8C3F-A7A5C9E15EF2}";
inline constexpr wchar_t kSection[] = L"ZNClient";
inline constexpr wchar_t kTempSection[] = L"Temp";
inline constexpr int kMaxBrowserRestarts = 3;

class CZNClientApp {
 public:
  CZNClientApp();
  ~CZNClientApp();
  CZNClientApp(const CZNClientApp&) = delete;
  CZNClientApp& operator=(const CZNClientApp&) = delete;

  // The whole start-up and the browser loop. Always false: no message loop follows.
  bool InitInstance();

  // Config.ini in the program folder.
  int GetProfileInt(const wchar_t* section, const wchar_t* key, int def) const;
  std::wstring GetProfileString(const wchar_t* section, const wchar_t* key,
                                const wchar_t* def) const;
  void WriteProfileInt(const wchar_t* section, const wchar_t* key, int value) const;
  void WriteProfileString(const wchar_t* section, const wchar_t* key,
                          const std::wstring& value) const;

  // HKEY_CURRENT_USER\Software\vant string values (REG_SZ, terminator included).
  static bool RegWriteString(const wchar_t* name, const std::wstring& value);
  static std::wstring RegReadString(const wchar_t* name, const std::wstring& def);

  // The running browser's window from the shared memory, or null.
  static HWND find_vant_wnd();
  // WM_COPYDATA with dwData 0 and the buffer's used bytes; false when it could not be sent.
  static bool send_internal_message(HWND window, const zncore::byte_buffer& buffer);
  const std::wstring& ini_path() const noexcept { return ini_path_; }
  // Reloads the language library and both titles.
  void load_language(int index);

  // State other Parts read.
  std::wstring program_folder;
  std::wstring title_prefix;  // "VANT " + Version
  EClientStartMode start_mode = zncore::EClientStartMode_Normal;
  // Also written and read by the logoff, countdown and idle threads.
  std::atomic<int> final_exit{0};
  int restart_count = 0;
  CZNBrowser* browser = nullptr;
  ShortcutStartRecord shortcut_record;
  WebStartRecord web_record;
  int shortcut_flag = 0;
  std::wstring test_address;
  int skin_state = 0;
  int client_skin = 1;
  int sso_enabled = -1;
  int debug = 0;
  int language = 0;
  std::wstring browser_title;
  std::wstring client_title;
  std::unique_ptr<SkinEngine> skin;

 private:
  void start_skin();
  bool shortcut_start(const std::vector<std::wstring>& args);  // false: the process ends
  bool web_start(const std::vector<std::wstring>& args);
  bool interactive_start();
  void run_browser_loop();

  std::wstring ini_path_;
};

CZNClientApp& theApp();

// UTF-16 in both worlds: wchar_t is 16 bits here.
std::u16string to_u16(const std::wstring& s);
std::wstring to_w(const std::u16string& s);

}  // namespace znclient
