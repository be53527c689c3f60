// connector.exe: one process per terminal server, started by the browser with
//   <identifier> <browser window> <language> <session number> <single sign-on>
// It reads Config.ini of its own folder, opens its log, and runs its dialog until the
// browser asks it to end. No exception may leave the entry.
#include "win/handles/handles.h"

#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "cntrmsg/connector_args.h"
#include "connector_ids.h"
#include "log/znlog.h"
#include "app/windows_version.h"
#include "rdp_dlg.h"
#include "skin_engine.h"

namespace {

// Gives the folder without its trailing backslash. A buffer that is too small makes the call
// return the full buffer size, so n equal to the size means "cut off": 260 units grow to 520, then
// 1040, until the path fits. A failing call returns 0 and leaves an empty folder.
std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\'));
}

int profile_int(const std::wstring& ini, const wchar_t* section, const wchar_t* key, int def) {
  return static_cast<int>(::GetPrivateProfileIntW(section, key, def, ini.c_str()));
}

znconnector::ConnectorConfig read_config(const std::wstring& folder) {
  // The full path is needed: the profile functions look for a bare file name in the Windows
  // folder.
  const std::wstring ini = folder + L"\\Config.ini";
  znconnector::ConnectorConfig c;
  c.folder = folder;
  c.language = profile_int(ini, L"ZNClient", L"Language", 0);
  c.debug = profile_int(ini, L"ZNClient", L"Debug", 0);
  c.client_skin = profile_int(ini, L"ZNClient", L"ClientSkin", 1);
  c.seamless_logon = profile_int(ini, L"ZNClient", L"SeamlessLogon", 0);
  // In milliseconds, so the default is two minutes; the dialog's waiting thread uses it as its
  // time limit.
  c.timeout_cntr = static_cast<unsigned long>(profile_int(ini, L"ZNClient", L"TimeOut_Cntr", 120000));
  c.start_program_mode = profile_int(ini, L"ZNClient", L"StartProgramMode", 0);
  c.local_im_enabled = profile_int(ini, L"ZNClient", L"LocalIMEnabled", 0);
  c.lim_clipboard = profile_int(ini, L"ZNClient", L"LIMClipboard", 0);
  c.cntr_resolution = profile_int(ini, L"ZNClient", L"CntrResolution", 1);
  wchar_t plug[MAX_PATH] = {};
  ::GetPrivateProfileStringW(L"ZNClient", L"PlugDll", L"clipper.dll", plug, MAX_PATH, ini.c_str());
  c.plug_dll = plug;
  c.tunnel.listen_port = profile_int(ini, L"ZNClient", L"ProxyListenPort", 0);
  c.tunnel.timeout_s = profile_int(ini, L"ZNProxy", L"TimeOut", 300);
  return c;
}

// The text after the program name, as the browser wrote it.
std::wstring arguments_of(const wchar_t* line) {
  const wchar_t* p = line;
  // A quoted program name may hold spaces, so it ends at the closing quote; an unquoted one ends
  // at the first blank. For "C:\a b\connector.exe" 12 34 the result is " 12 34", with the leading
  // blank kept.
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    // Without a closing quote p stands on the terminator and must not step past it; the result is
    // then empty.
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  return p;
}

int run() {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&icc);
  const HRESULT com = ::OleInitialize(nullptr);

  const std::wstring folder = program_folder();
  ::SetCurrentDirectoryW(folder.c_str());
  znconnector::ConnectorConfig config = read_config(folder);
  // The log is set up before the arguments are read, so a bad command line leaves a trace.
  znlog::set_file_in_program_folder(L"znconnector.log");
  znlog::set_debug(config.debug);
  znlog::set_echo(false);
  znlog::install_core_sink();

  // The skin is off on Windows 2000 and when "ClientSkin" is 0; a failing step turns it off
  // and the connector runs unskinned. The engine goes before COM does.
  znclient::SkinEngine skin;
  const znclient::WindowsVersion v = znclient::windows_version();
  if (config.client_skin != 0 && !(v.major == 5 && v.minor == 0))
    skin.start(folder, ::GetModuleHandleW(nullptr), znclient::kConnectorSkinId);

  const std::wstring args = arguments_of(::GetCommandLineW());
  const auto parsed = zncore::cntr::parse_connector_args(std::u16string(args.begin(), args.end()));
  int rc = 0;
  if (!parsed) {
    znlog::log("Failed to get parameters.");
    rc = 1;
  } else {
    const std::wstring id(parsed->identifier.begin(), parsed->identifier.end());
    // Room for two bytes per unit and the terminator: three units get 7 bytes. A conversion that
    // fails returns 0 and leaves the text empty, which affects only the log line, since the dialog
    // gets the wide identifier.
    std::string id_ansi(id.size() * 2 + 1, '\0');
    id_ansi.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_ACP, 0, id.c_str(), -1, id_ansi.data(),
                                                                  static_cast<int>(id_ansi.size()), nullptr, nullptr)));
    if (!id_ansi.empty()) id_ansi.pop_back();  // the terminator
    znlog::log("Get parameters successfully.\r\nIdentifier: %s\r\nBrowser handle: %lu", id_ansi.c_str(),
               static_cast<unsigned long>(parsed->browser_window));
    config.language = parsed->language;
    // The dialog lives in this block, so it and its control are gone before the skin is shut down
    // and OLE is released below. The window number widens back to a handle because window handles
    // carry only 32 significant bits.
    znconnector::CRdpDlg dlg(config, id, reinterpret_cast<HWND>(static_cast<UINT_PTR>(parsed->browser_window)),
                             parsed->session_number, parsed->single_sign_on);
    if (dlg.DoModal(::GetModuleHandleW(nullptr), IDD_RDP_DIALOG, nullptr) == -1) {
      znlog::log_syserr(L"wWinMain|DialogBoxParam fails");
      rc = 1;
    }
  }
  skin.shut_down();
  // Paired only with a successful start. S_FALSE, given when COM was already initialised on this
  // thread, counts as success and needs this call too.
  if (SUCCEEDED(com)) ::OleUninitialize();
  return rc;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    return run();
  } catch (const std::exception& e) {
    znlog::log("wWinMain|exception|%s", e.what());
  } catch (...) {
    znlog::log("wWinMain|unknown exception");
  }
  // An exception ends with the same exit code as unusable arguments.
  return 1;
}
