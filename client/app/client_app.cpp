#include "app/client_app.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include "ZNPublic.h"
#include "app/cipher_library.h"
#include "app/deploy_keys.h"
#include "app/environment.h"
#include "app/language.h"
#include "app/load_test.h"
#include "browser/browser_dialog.h"
#include "log/znlog.h"
#include "skin_engine.h"
#include "starterror/start_error_dialog.h"
#include "startup/start_records.h"
#include "string_ids.h"

namespace znclient {

namespace {
// Set by the constructor and cleared by the destructor. theApp() dereferences it unchecked, so it
// may be called only while the application object exists.
CZNClientApp* g_app = nullptr;

constexpr wchar_t kRegKey[] = L"Software\\vant";

std::wstring module_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, ...) until the result is smaller. The returned folder has no trailing backslash;
    // callers add their own.
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string to_ansi(const std::wstring& s) { return CZNString::WideToMultiByte(s); }

// Windows' own splitting rules; an empty vector when the line cannot be split.
std::vector<std::wstring> split_command_line(const wchar_t* line) {
  int count = 0;
  znwin::unique_hlocal argv(::CommandLineToArgvW(line, &count));
  std::vector<std::wstring> args;
  if (!argv) return args;
  auto** words = static_cast<wchar_t**>(argv.get());
  for (int i = 0; i < count; ++i) args.emplace_back(words[i]);
  return args;
}
}  // namespace

// Copies unit by unit. wchar_t is 16 bits on Windows, so surrogate pairs pass through unchanged in
// both directions.
std::u16string to_u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring to_w(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

CZNClientApp& theApp() { return *g_app; }

CZNClientApp::CZNClientApp() { g_app = this; }
CZNClientApp::~CZNClientApp() {
  if (g_app == this) g_app = nullptr;
}

// The four profile methods work on ini_path_, which InitInstance fills in; they are of use only
// after that.
int CZNClientApp::GetProfileInt(const wchar_t* section, const wchar_t* key, int def) const {
  return CZNIni::GetInt(section, key, def, ini_path_);
}
std::wstring CZNClientApp::GetProfileString(const wchar_t* section, const wchar_t* key,
                                            const wchar_t* def) const {
  return CZNIni::GetString(section, key, def, ini_path_);
}
void CZNClientApp::WriteProfileInt(const wchar_t* section, const wchar_t* key, int value) const {
  CZNIni::WriteInt(section, key, value, ini_path_);
}
void CZNClientApp::WriteProfileString(const wchar_t* section, const wchar_t* key,
                                      const std::wstring& value) const {
  CZNIni::WriteString(section, key, value, ini_path_);
}

bool CZNClientApp::RegWriteString(const wchar_t* name, const std::wstring& value) {
  znwin::unique_hkey key;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kRegKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
    return false;
  // The registry counts bytes and expects the terminating zero to be included: "ab" is stored as 6
  // bytes.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key.get(), name, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
}

// Returns def when the key or value is missing, is not text, or cannot be read. A REG_EXPAND_SZ
// value comes back with its variables unexpanded.
std::wstring CZNClientApp::RegReadString(const wchar_t* name, const std::wstring& def) {
  znwin::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRegKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    return def;
  DWORD type = 0, bytes = 0;
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return def;
  // One character more than the stored size, because registry text need not end in a zero. For 6
  // bytes the buffer holds 4 characters, and wcsnlen below then cuts at the first zero within the
  // 3 that were read.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &bytes) != ERROR_SUCCESS)
    return def;
  value.resize(wcsnlen(value.c_str(), bytes / sizeof(wchar_t)));
  return value;
}

// Finds the window of a running browser, or null if the named mapping does not exist. The mapping
// holds the handle as 4 bytes even for a 64-bit process, since window handles have only 32
// significant bits; the value is widened after reading.
HWND CZNClientApp::find_vant_wnd() {
  znwin::unique_handle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, kMainWndMappingName));
  if (!mapping) return nullptr;
  znwin::unique_view view(::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 4));
  if (!view) {
    znlog::log("CZNClientApp::find_vant_wnd|lp_cmw == NULL|MapViewOfFile fails");
    return nullptr;
  }
  const auto value = *static_cast<const volatile DWORD*>(view.get());
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
}

// The buffer needs to live only until this returns, as WM_COPYDATA is sent synchronously. True
// means the window processed the message within 60 seconds; the receiver's own answer is dropped.
bool CZNClientApp::send_internal_message(HWND window, const zncore::byte_buffer& buffer) {
  COPYDATASTRUCT cds{};
  cds.dwData = 0;
  cds.cbData = static_cast<DWORD>(buffer.used_length());
  cds.lpData = const_cast<std::uint8_t*>(buffer.data());
  DWORD_PTR result = 0;
  // bounded: a hung browser must not hold this process forever
  return ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds),
                               SMTO_NORMAL | SMTO_ABORTIFHUNG, 60000, &result) != 0;
}

// The library must be loaded before the two titles are fetched, or they would still be in the
// previous language. A web start calls this a second time with its own index.
void CZNClientApp::load_language(int index) {
  language = index;
  // a missing library leaves the program's own texts in use
  load_language_library(program_folder, index);
  browser_title = load_text(IDS_ZNBROWSER_DIALOG);
  client_title = load_text(IDS_VANT_CLIENT_TITLE);
}

void CZNClientApp::start_skin() {
  // The order of the tests matters: the Windows version picks a state first, then a ClientSkin of
  // 0 overrides it. The engine object is created even with the skin off, but started only when it
  // is on, and its answer replaces the requested state.
  client_skin = GetProfileInt(kSection, L"ClientSkin", 1);
  const WindowsVersion v = windows_version();
  if (v.major == 5 && v.minor == 0) skin_state = kSkinOff;
  if (v.major == 6 && v.minor == 0) skin_state = kSkinOnVista;
  if (client_skin == 0) skin_state = kSkinOff;
  skin = std::make_unique<SkinEngine>();
  if (skin_state != kSkinOff)
    skin_state = skin->start(program_folder, ::GetModuleHandleW(nullptr), kClientSkinId, skin_state);
}

bool CZNClientApp::InitInstance() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES |
                                           ICC_DATE_CLASSES | ICC_USEREX_CLASSES |
                                           ICC_COOL_CLASSES | ICC_INTERNET_CLASSES |
                                           ICC_PAGESCROLLER_CLASS | ICC_NATIVEFNTCTL_CLASS |
                                           ICC_LINK_CLASS};
  ::InitCommonControlsEx(&icc);
  // ActiveX hosting needs COM on this thread
  const HRESULT com = ::OleInitialize(nullptr);

  program_folder = module_folder();
  ::SetCurrentDirectoryW(program_folder.c_str());
  ini_path_ = program_folder + L"\\Config.ini";

  start_skin();

  title_prefix = L"VANT " + GetProfileString(kSection, L"Version", L"6.1");
  debug = GetProfileInt(kSection, L"Debug", 0);
  znlog::set_debug(debug);
  znlog::set_file_in_program_folder(L"znclient.log");
  znlog::install_core_sink();
  znlog::log("CZNClientApp::InitInstance|version|%s", ZN_BUILD_VERSION);

  load_language(GetProfileInt(kSection, L"Language", 0));

  const wchar_t* line = ::GetCommandLineW();
  const std::vector<std::wstring> args = split_command_line(line);
  const int count = args.empty() ? -1 : static_cast<int>(args.size());
  const zncore::StartDecision decision = zncore::decide_start_mode(count, debug);
  start_mode = decision.mode;

  bool go_on = true;
  if (decision.load_test) {
    run_load_test(*this);
    go_on = false;
  } else if (start_mode == zncore::EClientStartMode_Shortcut) {
    go_on = shortcut_start(args);
  } else if (start_mode == zncore::EClientStartMode_Web) {
    go_on = web_start(args);
  } else {
    go_on = interactive_start();
  }

  if (go_on) {
    prepare_environment(program_folder, debug);
    WinsockSession sockets;
    run_browser_loop();
  }
  if (skin) skin->shut_down();
  if (SUCCEEDED(com)) ::OleUninitialize();
  return false;
}

// Reads args[1] to args[4] without checking, so the chosen start mode must guarantee at least five
// arguments, program name included.
bool CZNClientApp::shortcut_start(const std::vector<std::wstring>& args) {
  const zncore::ShortcutType type = zncore::parse_shortcut_type(to_u16(args[2]));
  shortcut_record.type_code = type.type;
  shortcut_flag = type.no_saved_password ? 1 : 0;
  shortcut_record.app_name = to_u16(args[1]);

  const std::wstring user_text = CZNDEncrypt::ZNl_Decrypt_str(args[3]);
  if (args[4].empty() || shortcut_flag) {
    shortcut_record.password.clear();  // with the flag set the user types it
  } else {
    shortcut_record.password = to_u16(CZNDEncrypt::ZNl_Decrypt_str(args[4]));
  }

  // In this debug mode the decrypted user name is used as it is, without hex decoding, and no
  // running browser is looked for. A sixth argument, if given, becomes the test address.
  if (debug == 2) {
    shortcut_record.user_name = to_u16(user_text);
    if (args.size() > 5) test_address = args[5];
    return true;
  }

  // The decrypted text is itself hex digits and needs this second decoding. On failure only its
  // length is logged, not the name.
  std::optional<std::u16string> user = zncore::user_name_from_hex(to_u16(user_text));
  if (!user) {
    znlog::log("EClientStartMode_Shortcut|user name does not fit|%d digits",
               static_cast<int>(user_text.size()));
    show_start_error(IDS_STARTUPAPP_ERROR, IDS_STARTUPAPP_ERROR_REASON_4);
    return false;
  }
  shortcut_record.user_name = *user;

  if (HWND browser_wnd = find_vant_wnd()) {
    send_internal_message(browser_wnd, zncore::encode_shortcut_record(shortcut_record));
    return false;
  }
  return true;
}

bool CZNClientApp::web_start(const std::vector<std::wstring>& args) {
  if (debug != 0) {
    // The ciphered passwords (arguments 9 and 15) stay out of the log: the key that opens
    // them lies next to it in Config.ini.
    std::wstring logged;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) logged += L' ';
      // An empty password is not masked, so the log still shows whether one was passed.
      const bool secret = (i == 9 || i == 15) && !args[i].empty();
      logged += L'"' + (secret ? std::wstring(L"***") : args[i]) + L'"';
    }
    znlog::log("EClientStartMode_Web|numArgs:%d|parms:%s", static_cast<int>(args.size()),
               to_ansi(logged).c_str());
  }

  // Replaces the language from Config.ini before anything can fail below, so that the error
  // dialogs already use the one the web page asked for.
  load_language(zncore::text_to_int(to_u16(args[1])));

  // Only 0 lets the start go on. 1 and 2 have their own reason texts, and every other value shares
  // the third.
  const int state = zncore::text_to_int(to_u16(args[2]));
  if (state != 0) {
    const unsigned reason = state == 1   ? IDS_CONNECT_ERROR_2_10_REASON
                            : state == 2 ? IDS_STARTUPAPP_ERROR_REASON_1
                                         : IDS_STARTUPAPP_ERROR_REASON_2;
    show_start_error(IDS_STARTUPAPP_ERROR, reason);
    return false;
  }

  std::vector<std::u16string> u16args;
  u16args.reserve(args.size());
  for (const std::wstring& a : args) u16args.push_back(to_u16(a));

  zncore::WebPorts ports;
  ports.gateway = GetProfileInt(kTempSection, L"DownloadGatewayServerPort", 0);
  ports.core = GetProfileInt(kTempSection, L"DownloadCoreServerPort", 0);
  const std::string key = web_password_key(ini_path_);
  // The callback narrows the cipher text to ANSI, deciphers it and widens the result again. A
  // failed decipher reaches the record as empty text, not as an error.
  web_record = zncore::web_record_from_args(u16args, ports, [&key](std::u16string_view cipher) {
    return to_u16(decipher_web_password(to_ansi(std::wstring(cipher.begin(), cipher.end())), key));
  });

  if (!zncore::web_record_complete(web_record)) {
    znlog::log("EClientStartMode_Web|record incomplete");
    show_start_error(IDS_STARTUPAPP_ERROR, IDS_STARTUPAPP_ERROR_REASON_4);
    return false;
  }

  sso_enabled = zncore::web_sso_enabled(u16args);
  // Saved before the handover below, so the setting in Config.ini is updated even when another
  // process shows the browser.
  WriteProfileInt(kSection, L"SSOEnabled", sso_enabled);

  if (HWND browser_wnd = find_vant_wnd()) {
    send_internal_message(browser_wnd, zncore::encode_web_record(web_record));
    return false;
  }
  return true;
}

// There is no record to hand over here, so a running browser just leads to a message and the end
// of this process.
bool CZNClientApp::interactive_start() {
  if (find_vant_wnd()) {
    ::MessageBoxW(nullptr, load_text(IDS_ZNBROWSER_INFO_1007).c_str(), client_title.c_str(),
                  MB_OK | MB_ICONSTOP | MB_TOPMOST);
    return false;
  }
  return true;
}

void CZNClientApp::run_browser_loop() {
  for (;;) {
    // The first pass leaves AutoLogon alone; it is cleared only from the first restart on.
    if (restart_count != 0 && GetProfileInt(kSection, L"AutoLogon", 0) != 0)
      WriteProfileInt(kSection, L"AutoLogon", 0);  // a restarted browser never logs on alone
    {
      // The inner block destroys the dialog before the restart test, so two never exist at once.
      // The browser pointer is reset before that, so it does not outlive the object.
      CZNBrowser dialog(*this);
      browser = &dialog;
      const INT_PTR result = dialog.Run();
      browser = nullptr;
      // A dialog that fails to open is only logged and then falls under the same restart rule as
      // one that was closed.
      if (result == -1) {
        znlog::log("CZNClientApp::InitInstance|browser dialog fails|%lu",
                   static_cast<unsigned long>(::GetLastError()));
      }
    }
    // A non-zero final_exit ends the loop at once. Otherwise the limit counts restarts, not
    // dialogs: starting from 0 with a limit of 3, up to four dialogs would be shown.
    if (restart_count < kMaxBrowserRestarts && final_exit == 0) {
      ++restart_count;
      continue;
    }
    break;
  }
}

}  // namespace znclient
