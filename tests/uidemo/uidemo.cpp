// uidemo.exe: shows one of the client's skinned pieces on its own, for screenshots and for
// trying them by hand (the browser that will hold the tab container is not built yet).
//
//   uidemo errorview [LANG]          the error view with a two-part start error
//   uidemo errview2 [LANG]           the folding error report
//   uidemo tabs [LANG] [START PAGE]  the tab container in a resizable window, sample rows
//   uidemo filechoose [LANG]         the chooser of an upload's source
//   uidemo transfer [LANG]           a transfer's progress window (Cancel ends it)
//   uidemo cntrsetup [LANG]          the connector settings, on Config.ini beside the program
//   uidemo imsetup|langbar|imemenu|langmenu [LANG]
//                                    the local input method: its settings, the language bar
//                                    (shown until a WM_QUIT is posted to it), the input
//                                    window's icon menu and its language menu (each open
//                                    until the menu is left)
//   uidemo modifypwd [LANG]          the password change (its Save only checks the boxes)
//   uidemo delfinger [LANG]          the fingerprint deletion with L2 and R1 registered
//   uidemo fpnotice CODE OK [LANG]   a fingerprint notice (CODE 20 or 30, OK 1 or 0)
//   uidemo countdown [LANG] [MODE]   the countdown window at 17 seconds: MODE 0 the server's
//                                    announcement with a text, 1 the idle log-off (its
//                                    button ends the demo)
//   uidemo traymenu|traylang [LANG]  the tray's main menu and its language menu, with a
//                                    connector in front that reported two languages (each
//                                    open until the menu is left)
//   uidemo vpstatus|defprinter|pms|pdfrdselector|vpsetup [LANG]
//                                    the print dialogs (a status window at its second stage,
//                                    the printer choice, a custom form's paper, the reader
//                                    question of a print job, the print settings)
// LANG: 0 English, 1 simplified Chinese, 2 traditional Chinese (languages\ beside the program).
// Exit status: 0 closed, 1 a window could not be created, 2 bad usage.
#include "app/language.h"
#include "cntrsetup/cntr_setup_dialog.h"
#include "errorview/err_view2.h"
#include "errorview/error_view.h"
#include "features/filetransfer/file_transfer.h"
#include "features/filetransfer/transfer_progress.h"
#include "features/ime/im_setup.h"
#include "features/ime/ime_ids.h"
#include "features/ime/ime_window.h"
#include "features/logon_devices/del_finger_dialog.h"
#include "features/logon_devices/fingerprint.h"
#include "features/password_change/password_change_dialog.h"
#include "features/printing/print_feature.h"
#include "features/printing/print_ids.h"
#include "features/session_end/countdown_dialog.h"
#include "features/session_end/session_end.h"
#include "features/tray/tray_window.h"
#include "string_ids.h"
#include "tabs/tab_sub_dialog.h"
#include "uidemo_ids.h"
#include "win/layout/resizable_dialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <string>

namespace {

// The browser for the input method's windows: logged on, with a stand-in remote application
// as the connector in front once there is one.
class DemoBrowser : public znclient::ime::ime_host {
 public:
  HWND browser_window() const override { return nullptr; }
  HWND current_connector() const override { return front; }
  std::vector<HWND> connector_windows() const override { return {}; }
  bool logged_on() const override { return true; }
  bool send_to_connector(HWND, const std::optional<zncore::cntr::block>&, const char*) override { return true; }
  HWND front = nullptr;
};

class DemoTray : public znclient::tray::tray_host {
 public:
  HWND browser_window() const override { return nullptr; }
  HWND current_connector() const override { return front; }
  std::vector<HWND> connector_windows() const override { return {front}; }
  bool send_to_connector(HWND, const std::optional<zncore::cntr::block>&, const char*) override { return true; }
  const zncore::cntr::ConnectorLanguages& reported_languages() const override { return languages; }
  bool web_start_mode() const override { return false; }
  znclient::ime::CDlgIme* input_window() const override { return nullptr; }
  bool ask_once(int, UINT) override { return false; }
  void connectors_abandoned() override {}
  HWND front = nullptr;
  zncore::cntr::ConnectorLanguages languages;
};

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

RECT ChildRect(HWND child) {
  RECT rect{};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

constexpr UINT kPaintedMsg = WM_APP + 1;

// A dialog whose title appears only once it is painted, so a screenshot taken as soon as the
// driver finds the title shows the whole window.
template <class View>
class Painted : public View {
 protected:
  using Result = typename View::Result;
  Result OnInitDialog(HWND focus) override {
    Result result = View::OnInitDialog(focus);
    title_.resize(256);
    title_.resize(static_cast<size_t>(::GetWindowTextW(this->hwnd(), title_.data(), 256)));
    ::SetWindowTextW(this->hwnd(), L"");
    ::PostMessageW(this->hwnd(), kPaintedMsg, 0, 0);
    return result;
  }
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg != kPaintedMsg) return View::OnMessage(msg, wp, lp);
    ::RedrawWindow(this->hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    ::SetWindowTextW(this->hwnd(), title_.c_str());
    return 0;
  }

 private:
  std::wstring title_;
};

// A resizable window holding the container, as the browser will.
class TabsWindow : public znwin::ResizableDialog {
 public:
  explicit TabsWindow(int start_page) : tabs_(nullptr, start_page) {}

 protected:
  Result OnInitDialog(HWND) override {
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    RECT exit = ChildRect(Item(IDCANCEL));
    SetItemText(IDCANCEL, ::load_text(IDS_BROWSER_MENU_EXIT).c_str());
    if (!tabs_.CreateIn(hwnd(), {4, 4, client.right - 4, exit.top - 4})) {
      End(1);
      return NotHandled();
    }
    AddAnchor(tabs_.hwnd(), znwin::kTopLeft, znwin::kBottomRight);
    AddAnchor(IDCANCEL, znwin::kBottomRight, znwin::kBottomRight);
    ShowSizeGrip(true);
    SetMinTrackSizeToCurrent();
    const wchar_t* rows[][2] = {{L"Office Writer", L"Word processing"},
                                {L"Ledger", L"Accounts and invoices"},
                                {L"\u8bbe\u8ba1\u5de5\u5177", L"\u56fe\u7eb8\u548c\u6a21\u578b"}};
    for (int page : {0, 2, 3, 4, 5}) {
      znwin::ListView list = tabs_.PageList(page);
      for (int r = 0; r < 3; ++r) {
        list.InsertItem(r, rows[r][0]);
        list.SetItemText(r, 1, rows[r][1]);
      }
    }
    ::PostMessageW(hwnd(), kPaintedMsg, 0, 0);
    return NotHandled();
  }
  Result OnMessage(UINT msg, WPARAM, LPARAM) override {
    if (msg != kPaintedMsg) return NotHandled();
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    ::SetWindowTextW(hwnd(), (L"VANT Browser - " + ::load_text(IDS_SKINTAB_TIP_1)).c_str());
    return 0;
  }
  Result OnCommand(int id, int, HWND) override {
    if (id == IDCANCEL) {
      End(0);
      return 0;
    }
    return NotHandled();
  }

 private:
  znclient::CTabSubDlg tabs_;
};

}  // namespace

// Stands in for the browser behind the password change and the fingerprint notices: boxes
// under the client title, nothing sent.
class DeviceHost : public znclient::passwordchange::password_change_host,
                   public znclient::logondevices::fingerprint_host {
 public:
  bool open = true;
  const std::wstring& current_password() const override { return password_; }
  bool send_password_change(const std::wstring&, const std::wstring&) override { return false; }
  void password_box(const std::wstring& text, UINT icon) override { device_box(text, MB_OK | icon); }
  void password_dialog_closed() override {
    open = false;
    ::PostQuitMessage(0);  // the loop below may be waiting in GetMessage
  }
  bool browser_logged_on() const override { return true; }
  void show_logon_progress(bool) override {}
  bool send_device_record(const znclient::net::device_record&) override { return false; }
  void complete_logon() override {}
  void end_client() override {}
  int device_box(const std::wstring& text, UINT style) override {
    return ::MessageBoxW(nullptr, text.c_str(), ::load_text(IDS_VANT_CLIENT_TITLE).c_str(), style | MB_TOPMOST);
  }

 private:
  std::wstring password_ = L"demo";
};

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES |
                                                  ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  std::wstring what = argv[1];
  const bool notice = what == L"fpnotice";
  int language = argc > (notice ? 4 : 2) ? _wtoi(argv[notice ? 4 : 2]) : 0;
  int start_page = argc > 3 ? _wtoi(argv[3]) : 0;
  const int notice_code = notice && argc > 2 ? _wtoi(argv[2]) : 0;
  const int notice_ok = notice && argc > 3 ? _wtoi(argv[3]) : 0;
  ::LocalFree(argv);
  if (language) load_language_library(ProgramFolder(), language);

  if (what == L"errorview") {
    Painted<znclient::CDlgErrorView> view;
    view.SetText(::load_text(IDS_STARTUPAPP_ERROR) + L"\r\n\r\n" +
                 ::load_text(IDS_STARTUPAPP_ERROR_REASON_4));
    return view.Show() < 0 ? 1 : 0;
  }
  if (what == L"errview2") {
    Painted<znclient::CDlgErrView2> view;
    view.SetTexts(::load_text(IDS_STARTUPAPP_ERROR),
                  L"connect_to_server|connect server fails\r\n127.0.0.1:36988\r\nWSAECONNREFUSED (10061)");
    return view.Show() < 0 ? 1 : 0;
  }
  if (what == L"tabs") {
    TabsWindow window(start_page);
    return window.DoModal(instance, IDD_UIDEMO_TABS, nullptr) < 0 ? 1 : 0;
  }
  if (what == L"filechoose") {
    znclient::filetransfer::transfer_choice choice;
    return znclient::filetransfer::show_file_choose(nullptr, choice) < 0 ? 1 : 0;
  }
  const znclient::printing::print_setup setup{ProgramFolder(), ProgramFolder() + L"\\Config.ini", language};
  if (what == L"vpstatus") {
    znclient::printing::CDlgVpStatus status(nullptr, L"Quarterly figures.pdf");
    if (!status.Create(instance, IDD_VPSTATUS, nullptr)) return 1;
    status.set_state(1);
    ::ShowWindow(status.hwnd(), SW_SHOW);
    // no button to press: it goes after five seconds, or when closed (a thread message then)
    ::SetTimer(nullptr, 0, 5000, nullptr);
    MSG msg;
    while (::IsWindow(status.hwnd()) && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_TIMER || msg.message == znclient::printing::WM_BROWSER_VPSTATUS_CLOSED) break;
      if (!status.PreTranslate(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
    return 0;
  }
  if (what == L"defprinter") {
    znclient::printing::CDlgDefPrinter dlg(setup);
    return dlg.DoModal(instance, IDD_DEFPRINTER, nullptr) < 0 ? 1 : 0;
  }
  if (what == L"pms") {
    znclient::printing::form_geometry g{0, L"Invoice 24x14", 240000, 140000, 6350, 4230, 233650, 135770};
    znclient::printing::CDlgPms dlg(setup, nullptr, L"no such printer", g);
    return dlg.DoModal(instance, IDD_PMS, nullptr) < 0 ? 1 : 0;
  }
  if (what == L"pdfrdselector") {
    znclient::printing::CDlgPdfRdSelector dlg(setup, false, true);
    return dlg.DoModal(instance, IDD_PDFRDSELECTOR, nullptr) == -1 ? 0 : 0;
  }
  if (what == L"vpsetup") {
    znclient::printing::CDlgVPSetup dlg(setup, nullptr, nullptr);
    return dlg.DoModal(instance, IDD_VPSETUP, nullptr) < 0 ? 1 : 0;
  }
  if (what == L"transfer") {
    // A download at 37.5 MB of its way after 12 s; Cancel closes the demo.
    std::atomic<bool> stopping{false};
    znclient::filetransfer::transfer_progress progress(stopping, true);
    progress.show_now(39321600ULL, 12.0);
    if (!progress.window()) return 1;
    while (!progress.cancelled() && ::IsWindow(progress.window())) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      progress.step(0);
    }
    return 0;
  }
  if (what == L"imsetup" || what == L"langbar" || what == L"imemenu" || what == L"langmenu") {
    DemoBrowser host;
    znclient::ime::CDlgIme ime(host, ProgramFolder() + L"\\Config.ini", nullptr);
    if (!ime.Open()) return 1;
    ime.ShowAndPlace();
    if (what == L"imsetup") {
      znclient::ime::CDlgIMSetup setup(host, &ime, ProgramFolder() + L"\\Config.ini");
      return setup.Show(nullptr) < 0 ? 1 : 0;
    }
    if (what == L"imemenu") {
      ::SetCursorPos(300, 200);
      ::SendMessageW(ime.hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(::GetDlgItem(ime.hwnd(), IDC_IME_ICON)),
                     MAKELPARAM(300, 200));
      return 0;
    }
    if (what == L"langmenu") {
      ime.LanguageMenu(POINT{300, 200});
      return 0;
    }
    znclient::ime::CDlgDummyIme* bar = ime.LanguageBar();
    if (!bar) return 1;
    // the bar shows over a remote application in front
    znwin::unique_hwnd remote(::CreateWindowExW(0, L"STATIC", L"Remote Application", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                                200, 150, 640, 400, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr));
    if (!remote) return 1;
    host.front = remote.get();
    ::SetForegroundWindow(remote.get());
    const std::wstring name = language == 1 ? L"\x4E2D\x6587(\x7B80\x4F53) - \x7F8E\x5F0F\x952E\x76D8" : L"English (United States)";
    bar->SetLanguage(name);
    bar->Wake();
    MSG m;
    while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    return 0;
  }
  if (what == L"modifypwd") {
    DeviceHost host;
    znclient::passwordchange::CDlgModifyPwd dlg(host);
    if (!dlg.Open(instance, nullptr)) return 1;
    MSG m;
    while (host.open && ::GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (dlg.PreTranslate(&m)) continue;
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    return 0;
  }
  if (what == L"delfinger") {
    znclient::logondevices::CDlgDelFinger dlg("L2R1", nullptr);
    return dlg.DoModal(instance, IDD_DELFINGER, nullptr) < 0 ? 1 : 0;
  }
  if (notice) {
    DeviceHost host;
    znclient::logondevices::FingerprintFeature feature(host);
    return feature.notice(static_cast<WPARAM>(notice_code), notice_ok) ? 0 : 2;
  }
  if (what == L"countdown") {
    const int mode = start_page;
    bool pressed = false;
    const std::wstring text = language == 0 ? L"Maintenance of the servers at 12:00." : L"服务器将于 12:00 维护。";
    znclient::CDlgCountdownClose window(mode, mode == 0 ? text : std::wstring(), nullptr, [&] {
      pressed = true;
      ::PostQuitMessage(0);
    });
    if (!window.Create(nullptr)) return 1;
    ::SendMessageW(window.hwnd(), znclient::session_end::WM_COUNTDOWN_SECONDS, 17, 0);
    ::ShowWindow(window.hwnd(), SW_SHOW);
    MSG msg;
    while (!pressed && ::IsWindow(window.hwnd()) && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return 0;
  }
  if (what == L"traymenu" || what == L"traylang") {
    DemoTray host;
    znwin::unique_hwnd remote(::CreateWindowExW(0, L"STATIC", L"Remote Application", WS_OVERLAPPEDWINDOW,
                                                200, 150, 640, 400, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr));
    if (!remote) return 1;
    host.front = remote.get();
    zncore::cntr::InputLanguageReportRecord list;
    list.is_list = true;
    list.languages = {{0x0409, u"English (United States)", 1},
                      {0x0804, language == 1 ? u"\x4E2D\x6587(\x7B80\x4F53)" : u"Chinese (Simplified)", 0}};
    host.languages.apply(static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(remote.get())), list);
    znclient::tray::CDlgTray tray(host, ProgramFolder() + L"\\Config.ini", nullptr);
    if (!tray.Open()) return 1;
    ::SetCursorPos(300, 200);
    ::SendMessageW(tray.hwnd(), znclient::tray::WM_TRAY_NOTIFY, znclient::tray::kIconId,
                   what == L"traymenu" ? WM_RBUTTONDOWN : WM_LBUTTONDOWN);
    return 0;
  }
  if (what == L"cntrsetup") {
    znclient::CDlgCntrSetup setup(ProgramFolder() + L"\\Config.ini", ::load_text(IDS_VANT_CLIENT_TITLE));
    return setup.Show(nullptr) < 0 ? 1 : 0;
  }
  return 2;
}
