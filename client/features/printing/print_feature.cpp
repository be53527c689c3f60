/*
 * Runs the printing dialogs and windows on behalf of the print worker. PrintFeature creates the
 * worker on first use, passes packets to it and turns the browser's window messages into modal
 * dialogs, whose answers go back through the worker, the setup profile or the message result.
 * Status windows sit in a map by document name under status_lock_, and a closing one asks the
 * browser by message to remove it. A reader download runs from ask_download() to end_download(),
 * which can post the request again as a retry.
 */
#include "features/printing/print_feature.h"

#include <commctrl.h>
#include <shellapi.h>
#include <winspool.h>

#include "app/language.h"
#include "features/printing/print_ids.h"
#include "features/printing/printer_setup.h"
#include "log/znlog.h"
#include "progress/progress_ids.h"
#include "string_ids.h"

namespace znclient::printing {

namespace pr = zncore::printing;

namespace {

HINSTANCE module() { return ::GetModuleHandleW(nullptr); }

void set_text(HWND dlg, int id, UINT text) { ::SetDlgItemTextW(dlg, id, load_text(text).c_str()); }

// Pulls a dialog shown for the worker in front of whatever the user works in.
void force_foreground(HWND w) {
  const HWND fg = ::GetForegroundWindow();
  const DWORD fg_thread = fg ? ::GetWindowThreadProcessId(fg, nullptr) : 0;
  const DWORD me = ::GetCurrentThreadId();
  // While the input queues of the two threads are attached, Windows lets this one take the
  // foreground, which it may otherwise refuse. With no foreground window, or one of this thread,
  // there is nothing to attach to.
  const bool attach = fg_thread && fg_thread != me && ::AttachThreadInput(me, fg_thread, TRUE);
  ::SetForegroundWindow(w);
  // Detached only if the attach worked; left attached, the two threads would go on sharing focus
  // and keyboard state.
  if (attach) ::AttachThreadInput(me, fg_thread, FALSE);
}

// Fills a drop-down list with the printers and selects `select` (first exact match, else the
// first entry).
void fill_printers(HWND combo, const std::wstring& select) {
  int chosen = 0, i = 0;
  for (const std::wstring& name : printer_names()) {
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    // A match at index 0 needs no note because chosen starts there. With A, B, C in the list and B
    // selected, chosen becomes 1; a name that is not in the list leaves the first entry selected.
    if (name == select && chosen == 0 && i > 0) chosen = i;
    ++i;
  }
  ::SendMessageW(combo, CB_SETCURSEL, chosen, 0);
}

std::wstring combo_text(HWND combo) {
  const LRESULT sel = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives a negative value when nothing is selected, for example in an empty list.
  // The callers take the empty text as "no printer" and leave the default printer alone.
  if (sel < 0) return {};
  // One character more than the text length, because CB_GETLBTEXT also writes the terminator; the
  // resize below removes it.
  std::wstring text(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXTLEN, sel, 0)) + 1, L'\0');
  ::SendMessageW(combo, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(text.data()));
  text.resize(text.size() - 1);
  return text;
}

void topmost(HWND w, bool on) {
  ::SetWindowPos(w, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

int message_box(HWND owner, UINT text, UINT style) {
  return ::MessageBoxW(owner, load_text(text).c_str(), load_text(IDS_VANT_CLIENT_TITLE).c_str(),
                       style | MB_TOPMOST);
}

}  // namespace

// ---- CDlgVpStatus ----

CDlgVpStatus::Result CDlgVpStatus::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_DLGVPSTATUS_TITLE).c_str());
  std::wstring line = load_text(IDS_VPSTATUS_LAB_DOCNAME);
  const auto at = line.find(L"%s");
  // Replaced by hand instead of formatted, so a percent sign in the document name stays plain
  // text.
  if (at != std::wstring::npos) line.replace(at, 2, document_);
  SetItemText(IDC_VP_DOCNAME, line.c_str());
  return NotHandled();
}

void CDlgVpStatus::set_state(std::uint32_t state) {
  static const UINT texts[] = {IDS_VPSTATUS_LAB_DESC_START, IDS_VPSTATUS_LAB_DESC_COMPRESS,
                               IDS_VPSTATUS_LAB_DESC_TRANSFER};
  // States 0, 1 and 2 have a text; a higher one leaves the last text standing instead of reading
  // past the array.
  if (state < 3) set_text(hwnd(), IDC_VP_STAGE, texts[state]);
}

// The window does not destroy itself, since the feature's map owns the object. It posts its own
// address, and on_message() drops the matching entry after this call has returned.
CDlgVpStatus::Result CDlgVpStatus::OnClose() {
  ::PostMessageW(browser_, WM_BROWSER_VPSTATUS_CLOSED, reinterpret_cast<WPARAM>(this), 0);
  return 0;
}

// ---- CDlgDefPrinter ----

CDlgDefPrinter::Result CDlgDefPrinter::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_DLGDEFPRINTER_TITLE).c_str());
  set_text(hwnd(), IDC_DP_NOASK, IDS_DLGDEFPRINTER_CHK_INFO);
  set_text(hwnd(), IDOK, IDS_SETTING_BUTTON_SAVE);
  fill_printers(Item(IDC_DP_PRINTERS), default_printer());
  ::CheckDlgButton(hwnd(), IDC_DP_NOASK, profile_int(setup_, L"NoSelPrinter", 0) ? BST_CHECKED : BST_UNCHECKED);
  force_foreground(hwnd());
  return NotHandled();
}

CDlgDefPrinter::Result CDlgDefPrinter::OnCommand(int id, int, HWND) {
  if (id == IDC_DP_NOASK) {
    // Saved at the click, so the setting holds whichever way the dialog is closed afterwards.
    write_profile_int(setup_, L"NoSelPrinter", ::IsDlgButtonChecked(hwnd(), IDC_DP_NOASK) == BST_CHECKED ? 1 : 0);
    return 0;
  }
  if (id == IDOK || id == IDCANCEL) {
    const std::wstring chosen = combo_text(Item(IDC_DP_PRINTERS));
    // The dialog closes even when the default printer cannot be set; the failure is only logged. A
    // name for which is_platform_printer() holds is never made the default here.
    if (id == IDOK && !chosen.empty() && !is_platform_printer(chosen) && !set_default_printer(chosen))
      znlog::log_syserr(L"CDlgDefPrinter|SetDefaultPrinter fails");
    End(id);
    return 0;
  }
  return NotHandled();
}

// ---- CDlgPms ----

CDlgPms::Result CDlgPms::OnInitDialog(HWND) {
  const HWND h = hwnd();
  ::SetWindowTextW(h, load_text(IDS_DLGPMS_TITLE).c_str());
  const std::pair<int, UINT> labels[] = {
      {IDC_PMS_GRP_UF, IDS_PMS_GRP_UF},         {IDC_PMS_LAB_NAME, IDS_PMS_LAB_UF_NAME},
      {IDC_PMS_GRP_SIZE, IDS_PMS_GRP_PAPERSIZE}, {IDC_PMS_LAB_WIDTH, IDS_PMS_LAB_WIDTH},
      {IDC_PMS_LAB_HEIGHT, IDS_PMS_LAB_HEIGHT},  {IDC_PMS_GRP_RM, IDS_PMS_GRP_RM},
      {IDC_PMS_LAB_LEFT, IDS_PMS_LAB_LEFT},      {IDC_PMS_LAB_RIGHT, IDS_PMS_LAB_RIGHT},
      {IDC_PMS_LAB_TOP, IDS_PMS_LAB_TOP},        {IDC_PMS_LAB_BOTTOM, IDS_PMS_LAB_BOTTOM},
      {IDC_PMS_SETUP, IDS_PMS_BTN_SETUP},        {IDOK, IDS_SETTING_BUTTON_SAVE},
      {IDCANCEL, IDS_CANCEL},
  };
  for (const auto& [id, text] : labels) set_text(h, id, text);
  const form_geometry& g = geometry_;
  // The text from load_text() is a temporary that lives until the end of this statement, so its
  // pointer is valid only for this one call.
  SetItemText(IDC_PMS_NAME, g.form_name.empty() ? load_text(IDS_PMS_INFO_UNKNOWNFORM).c_str() : g.form_name.c_str());
  // right and bottom are positions measured from the left and top edges, while the dialog shows
  // margins. With a width of 210 and a right position of 200, the right margin is 10.
  const std::pair<int, std::int32_t> values[] = {
      {IDC_PMS_WIDTH, g.width}, {IDC_PMS_HEIGHT, g.height},         {IDC_PMS_LEFT, g.left},
      {IDC_PMS_TOP, g.top},     {IDC_PMS_RIGHT, g.width - g.right}, {IDC_PMS_BOTTOM, g.height - g.bottom},
  };
  for (const auto& [id, v] : values) SetItemText(id, widen(pr::centimetres(v)).c_str());
  force_foreground(h);
  return NotHandled();
}

// Decides whether OK may close the dialog. It compares the printer's current paper with the forms
// the printer lists and with the user forms kept in the setup. When there is no form name or the
// printer cannot be opened, nothing can be compared and the answer is true, so the user is not
// held in the dialog.
bool CDlgPms::form_passes() const {
  const std::string form = narrow(geometry_.form_name);
  HANDLE raw = nullptr;
  if (form.empty() || !::OpenPrinterW(const_cast<wchar_t*>(printer_.c_str()), &raw, nullptr)) return true;
  const int paper = current_paper(printer_);
  DWORD needed = 0, count = 0;
  // Stays -1 when the forms cannot be listed, which tells that case apart from a list with no
  // entries.
  int forms = -1;
  bool user_defined = false;
  ::EnumFormsW(raw, 1, nullptr, 0, &needed, &count);
  // The first call only reports the size needed. The buffer gets at least one byte, so data() is
  // usable even when that size is 0.
  std::vector<BYTE> buf(needed ? needed : 1);
  if (needed && ::EnumFormsW(raw, 1, buf.data(), needed, &needed, &count)) {
    forms = static_cast<int>(count);
    const auto* info = reinterpret_cast<const FORM_INFO_1W*>(buf.data());
    // Paper numbers count from 1 and the array from 0: paper 1 is info[0]. A number above the
    // count belongs to no listed form and leaves user_defined false.
    if (paper > 0 && paper <= forms) user_defined = info[paper - 1].Flags == FORM_USER;
  }
  ::ClosePrinter(raw);
  return pr::custom_form_passes(false, true, paper, forms, user_defined,
                                pr::paper_bound(read_user_forms(setup_), narrow(printer_), paper));
}

CDlgPms::Result CDlgPms::OnCommand(int id, int, HWND) {
  if (id == IDC_PMS_SETUP) {
    // A topmost browser would cover the printer's preferences window that opens next.
    topmost(browser_, false);
    // The quotes keep a printer name with spaces together as one argument.
    const std::wstring args = L"printui.dll,PrintUIEntry /e /n \"" + printer_ + L"\"";
    ::ShellExecuteW(hwnd(), nullptr, L"rundll32.exe", args.c_str(), nullptr, SW_SHOWNORMAL);
    return 0;
  }
  if (id == IDCANCEL) {
    // Cancel, Escape or the close box: the user gives the job up; the worker must not wait
    // behind a form he cannot settle
    End(IDCANCEL);
    return 0;
  }
  if (id == IDOK) {
    // The check runs again at each OK, so the user can change the paper through the setup button,
    // which leaves this dialog open, and then try again.
    if (!form_passes()) {
      message_box(hwnd(), IDS_DLGPMS_INFO_1, MB_OK | MB_ICONWARNING);
      return 0;
    }
    End(id);
    return 0;
  }
  return NotHandled();
}

// ---- CDlgPdfRdSelector ----

CDlgPdfRdSelector::Result CDlgPdfRdSelector::OnInitDialog(HWND) {
  const HWND h = hwnd();
  ::SetWindowTextW(h, load_text(IDS_DLGPDFRDSELECTOR_TITLE).c_str());
  // The first wording is for a download that a print job set off; a retry or a download started
  // from the setup dialog gets the second.
  const bool first_text = !retry_ && by_print_job_;
  set_text(h, IDC_RS_DESC, first_text ? IDS_DLGPDFRDSELECTOR_LAB_DESC : IDS_DLGPDFRDSELECTOR_LAB_DESC2);
  set_text(h, IDC_RS_SUMATRA, IDS_DLGPDFRDSELECTOR_RDO_SUMATRA);
  set_text(h, IDC_RS_FOXIT, IDS_DLGPDFRDSELECTOR_RDO_FOXIT);
  set_text(h, IDC_RS_ADOBE, IDS_DLGPDFRDSELECTOR_RDO_ADOBE);
  set_text(h, IDOK, IDS_SETTING_BUTTON_SAVE);
  set_text(h, IDCANCEL, IDS_CANCEL);
  ::ShowWindow(Item(IDC_RS_SUMATRA), SW_HIDE);
  ::EnableWindow(Item(IDC_RS_FOXIT), FALSE);
  ::EnableWindow(Item(IDC_RS_ADOBE), FALSE);
  ::CheckDlgButton(h, profile_int(setup_, L"DefPdfRd", 1) != 0 ? IDC_RS_ADOBE : IDC_RS_FOXIT, BST_CHECKED);
  // the hidden first button leaves room: the other two move up
  const int up = first_text ? 10 : 20;
  // GetWindowRect gives screen coordinates but SetWindowPos places a child in its parent's client
  // area, hence the mapping. A button at client top 60 moves to 50 with the first text and to 40
  // with the second.
  for (int id : {IDC_RS_FOXIT, IDC_RS_ADOBE}) {
    RECT rc{};
    ::GetWindowRect(Item(id), &rc);
    ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&rc), 2);
    ::SetWindowPos(Item(id), nullptr, rc.left, rc.top - up, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  return NotHandled();
}

CDlgPdfRdSelector::Result CDlgPdfRdSelector::OnCommand(int id, int, HWND) {
  if (id == IDOK) {
    End(::IsDlgButtonChecked(hwnd(), IDC_RS_ADOBE) == BST_CHECKED ? pr::kAdobeMini
        : ::IsDlgButtonChecked(hwnd(), IDC_RS_FOXIT) == BST_CHECKED ? pr::kFoxitType
                                                                       : pr::kSumatraType);
    return 0;
  }
  if (id == IDCANCEL) {
    // Negative, so ask_download() can tell a cancel from a reader type.
    End(-1);
    return 0;
  }
  return NotHandled();
}

// ---- CDlgVPSetup ----

CDlgVPSetup::Result CDlgVPSetup::OnInitDialog(HWND) {
  const HWND h = hwnd();
  ::SetWindowTextW(h, load_text(IDS_DLGVPSETUP_TITLE).c_str());
  // Only the fixed texts; the controls' states come from the profile below.
  const std::pair<int, UINT> labels[] = {
      {IDC_VS_GRP_MODE, IDS_GRP_VPSETUP_PRINTMODE}, {IDC_VS_DEFAULT, IDS_RDO_VPSETUP_DEFAULT},
      {IDC_VS_PDF, IDS_RDO_VPSETUP_PDF},            {IDC_VS_GRP_BIND, IDS_GRP_VPSETUP_BINDING},
      {IDC_VS_DESC, IDS_LAB_VPSETUP_DESC},          {IDC_VS_MANUAL, IDS_DLGVPSETUP_CHK_MANUALBIND},
      {IDC_VS_GRP_RD, IDS_GRP_VPSETUP_DEFPDFRD},    {IDC_VS_DOWNLOAD, IDS_DLGVPSETUP_BTN_DOWNPDFRD},
      {IDOK, IDS_SETTING_BUTTON_SAVE},              {IDCANCEL, IDS_CANCEL},
  };
  for (const auto& [id, text] : labels) set_text(h, id, text);
  const bool pdf = profile_int(setup_, L"PrintMode", 0) != 0;
  ::CheckDlgButton(h, pdf ? IDC_VS_PDF : IDC_VS_DEFAULT, BST_CHECKED);
  fill_printers(Item(IDC_VS_PRINTERS), default_printer());
  ::CheckDlgButton(h, IDC_VS_MANUAL, profile_int(setup_, L"NoSelPrinter", 0) == 0 ? BST_CHECKED : BST_UNCHECKED);
  for (UINT t : {IDS_DLGVPSETUP_PDFRD_FOXIT, IDS_DLGVPSETUP_PDFRD_ADOBE})
    ::SendDlgItemMessageW(h, IDC_VS_READER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(load_text(t).c_str()));
  // The list index is also the stored value, so the order in which the two readers were added must
  // not change. A stored value other than 1 selects the first entry.
  const int rd = profile_int(setup_, L"DefPdfRd", 1);
  ::SendDlgItemMessageW(h, IDC_VS_READER, CB_SETCURSEL, rd == 1 ? 1 : 0, 0);
  enable_binding(!pdf);
  return NotHandled();
}

// Choosing a printer has a meaning only in the default print mode, so these controls are greyed
// out in PDF mode.
void CDlgVPSetup::enable_binding(bool on) {
  for (int id : {IDC_VS_GRP_BIND, IDC_VS_DESC, IDC_VS_PRINTERS, IDC_VS_MANUAL}) ::EnableWindow(Item(id), on);
}

CDlgVPSetup::Result CDlgVPSetup::OnCommand(int id, int code, HWND) {
  const HWND h = hwnd();
  switch (id) {
    case IDC_VS_DEFAULT:
    case IDC_VS_PDF:
      enable_binding(id == IDC_VS_DEFAULT);
      return 0;
    case IDC_VS_READER:
      // Other notifications of the list, such as opening it, must not write. The new reader is
      // saved at once, so Cancel does not take it back.
      if (code == CBN_SELCHANGE)
        write_profile_int(setup_, L"DefPdfRd",
                          static_cast<int>(::SendDlgItemMessageW(h, IDC_VS_READER, CB_GETCURSEL, 0, 0)));
      return 0;
    case IDC_VS_DOWNLOAD:
      // Tells end_download() that no print job waits for this reader, so it releases no parked
      // jobs. The worker may not exist yet, since it is created on first use.
      if (worker_) worker_->download_by_print_job = false;
      ::PostMessageW(browser_, WM_BROWSER_DOWNPDFRD, 0, 0);
      return 0;
    case IDOK: {
      const std::wstring chosen = combo_text(Item(IDC_VS_PRINTERS));
      if (!chosen.empty() && !set_default_printer(chosen)) znlog::log_syserr(L"CDlgVPSetup|SetDefaultPrinter fails");
      // The check box asks for manual selection while the profile stores the opposite, so a
      // checked box is saved as 0. OnInitDialog() turns it round in the same way.
      write_profile_int(setup_, L"NoSelPrinter", ::IsDlgButtonChecked(h, IDC_VS_MANUAL) == BST_CHECKED ? 0 : 1);
      write_profile_int(setup_, L"PrintMode", ::IsDlgButtonChecked(h, IDC_VS_DEFAULT) == BST_CHECKED ? 0 : 1);
      write_profile_int(setup_, L"DefPdfRd",
                        static_cast<int>(::SendDlgItemMessageW(h, IDC_VS_READER, CB_GETCURSEL, 0, 0)));
      End(IDOK);
      return 0;
    }
    case IDCANCEL:
      End(IDCANCEL);
      return 0;
    default:
      return NotHandled();
  }
}

// ---- PrintFeature ----

PrintFeature::PrintFeature(HWND browser, zncore::bucket_pool& pool, request_sink sink,
                           std::function<std::uint32_t()> session)
    : browser_(browser), pool_(pool), sink_(std::move(sink)), session_(std::move(session)) {}

PrintFeature::~PrintFeature() { close_download_progress(); }

PrintWorker& PrintFeature::worker() {
  // Created late, so a session that never prints has no worker. The setup dialog is therefore
  // given a pointer that may be null.
  if (!worker_) worker_ = std::make_unique<PrintWorker>(pool_, browser_, setup_, sink_, session_);
  return *worker_;
}

void PrintFeature::post(zncore::bucket* packet, const std::string& document_for_135) {
  // A document name means that its status window has done its work: the window goes, and the
  // browser leaves the topmost band that status() put it in. With an empty name the packet is only
  // passed on.
  if (!document_for_135.empty()) {
    remove_status(widen(document_for_135));
    topmost(browser_, false);
  }
  worker().post(packet);
}

// Finds or creates the window of a document and sets its stage. The lock is held throughout, so
// the entry cannot be removed between the search and set_state(). When the window cannot be
// created, nothing is stored and the next status for the document tries again.
void PrintFeature::status(const std::string& document, std::uint32_t state) {
  const std::wstring name = widen(document);
  std::lock_guard<std::mutex> g(status_lock_);
  auto it = status_.find(name);
  if (it == status_.end()) {
    auto dlg = std::make_unique<CDlgVpStatus>(browser_, name);
    if (!dlg->Create(module(), IDD_VPSTATUS, browser_)) {
      znlog::log_syserr(L"eCmdPrintStatus|status window fails");
      return;
    }
    // one window per document, stacked so two documents show two windows
    RECT rc{};
    ::GetWindowRect(dlg->hwnd(), &rc);
    // Each window already open shifts the new one by 24 pixels: the first is placed at 40, the
    // third at 88.
    const int step = static_cast<int>(status_.size()) * 24;
    ::SetWindowPos(dlg->hwnd(), HWND_TOPMOST, 40 + step, 40 + step, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    topmost(browser_, true);
    it = status_.emplace(name, std::move(dlg)).first;
  }
  it->second->set_state(state);
}

std::size_t PrintFeature::status_windows() const {
  std::lock_guard<std::mutex> g(status_lock_);
  return status_.size();
}

void PrintFeature::remove_status(const std::wstring& doc) {
  // Declared outside the locked block, so the window is destroyed after the lock is released;
  // messages sent during its destruction cannot then meet a held lock.
  std::unique_ptr<CDlgVpStatus> gone;
  {
    std::lock_guard<std::mutex> g(status_lock_);
    auto it = status_.find(doc);
    if (it == status_.end()) return;
    gone = std::move(it->second);
    status_.erase(it);
  }
}

void PrintFeature::close_download_progress() {
  // The worker must forget the handle before the window is destroyed, or it could go on sending
  // progress to a dead window.
  if (worker_) worker_->set_progress_window(nullptr);
  download_progress_.reset();  // stops its wait and destroys the window
}

// Asks which reader to fetch, opens the progress window and sends the request. Mode 2 marks a
// retry after a failed download and changes the dialog's wording. An earlier progress window is
// closed first, so there is never more than one.
void PrintFeature::ask_download(WPARAM mode) {
  close_download_progress();
  topmost(browser_, true);
  CDlgPdfRdSelector dlg(setup_, mode == 2, worker().download_by_print_job);
  const INT_PTR type = dlg.DoModal(module(), IDD_PDFRDSELECTOR, browser_);
  topmost(browser_, false);
  if (type < 0) {
    worker().drop_oldest_parked();
    return;
  }
  // no time-out: a download ends with its last file's answer
  auto progress = std::make_unique<CProgressDlg>(8, browser_, INFINITE);
  if (progress->Create(browser_)) {
    const HWND w = progress->hwnd();
    ::SetWindowTextW(w, load_text(IDS_DIALOG_LINK_DOWNPDFRD).c_str());
    ::SendDlgItemMessageW(w, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 100);
    ::SendDlgItemMessageW(w, IDC_PROGRESS_BAR, PBM_SETSTEP, 50, 0);
    set_text(w, IDC_PROGRESS_TEXT, IDS_DIALOG_LINK_DOWNPDFRD2);
    ::SendDlgItemMessageW(w, IDC_PROGRESS_BAR, PBM_STEPIT, 0, 0);
    ::SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    // The member takes ownership before the worker learns the handle, so close_download_progress()
    // can end both together. If the window fails, the download is still requested, just without a
    // display.
    download_progress_ = std::move(progress);
    worker().set_progress_window(w);
  } else {
    znlog::log_syserr(L"eCmdDownPdfRd|progress window fails");
  }
  if (!worker().request_package(static_cast<std::uint32_t>(type)))
    znlog::log("eCmdDownPdfRd|not connected|request dropped");
}

// Closes the progress window first, so it does not stand beside the message box.
void PrintFeature::end_download(bool ok) {
  close_download_progress();
  if (!ok) {
    // OK posts the download request with mode 2 instead of calling ask_download() directly, so
    // this handler returns before the reader dialog opens again.
    if (message_box(browser_, IDS_ZNBROWSER_DOWNPDFRD_FAIL, MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
      ::PostMessageW(browser_, WM_BROWSER_DOWNPDFRD, 2, 0);
    return;
  }
  message_box(browser_, IDS_ZNBROWSER_DOWNPDFRD_SUCC, MB_OK | MB_ICONINFORMATION);
  // Jobs parked for want of a reader go on only when a print job started the download; one started
  // from the setup dialog has none to release.
  if (worker().download_by_print_job) worker().release_parked();
}

// Returns true when the message belongs to printing and is dealt with, and false to let the caller
// handle it. result is 0 except when the user cancels the paper dialog.
bool PrintFeature::on_message(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
  result = 0;
  switch (msg) {
    case WM_BROWSER_VPSETUP: {
      // A modal dialog keeps serving messages, so a second request can arrive while the first
      // dialog is open; it is swallowed here.
      if (setup_open_) return true;
      setup_open_ = true;
      CDlgVPSetup dlg(setup_, browser_, worker_.get());
      dlg.DoModal(module(), IDD_VPSETUP, browser_);
      setup_open_ = false;
      return true;
    }
    case WM_BROWSER_DOWNPDFRD:
      ask_download(w);
      return true;
    case WM_BROWSER_DOWNPDFRD_END:
      end_download(w == 1);
      return true;
    case WM_BROWSER_PRINT_WARN:
      message_box(browser_, IDS_ZNBROWSER_WARN_10, MB_OK | MB_ICONWARNING);
      return true;
    case WM_BROWSER_VPSTATUS_CLOSED: {
      // Declared before the lock guard and so destroyed after it: the window goes once the lock is
      // free.
      std::unique_ptr<CDlgVpStatus> gone;
      std::lock_guard<std::mutex> g(status_lock_);
      // w is only compared and never followed. If the document's window was already removed by
      // post(), no entry matches and the late message does nothing.
      for (auto it = status_.begin(); it != status_.end(); ++it)
        if (reinterpret_cast<WPARAM>(it->second.get()) == w) {
          gone = std::move(it->second);
          status_.erase(it);
          break;
        }
      return true;
    }
    case WM_BROWSER_DEFPRINTER: {
      topmost(browser_, true);
      CDlgDefPrinter dlg(setup_);
      dlg.DoModal(module(), IDD_DEFPRINTER, browser_);
      topmost(browser_, false);
      return true;
    }
    case WM_BROWSER_PMS: {
      // both pointers only while the worker offers them
      const bool offered = pms_requests.claim(reinterpret_cast<const void*>(l));
      if (!pms_requests.claim(reinterpret_cast<const void*>(w)) || !offered) {
        znlog::log("CDlgPms|WM_USER+94 the print worker did not send; ignored");
        return true;
      }
      znlog::log("CDlgPms|printer:%s|form:%s", narrow(reinterpret_cast<const wchar_t*>(w)).c_str(),
                 narrow(reinterpret_cast<const form_geometry*>(l)->form_name).c_str());
      topmost(browser_, true);
      CDlgPms dlg(setup_, browser_, reinterpret_cast<const wchar_t*>(w), *reinterpret_cast<const form_geometry*>(l));
      const INT_PTR answer = dlg.DoModal(module(), IDD_PMS, browser_);
      topmost(browser_, false);
      // The message result carries the answer back to the sender: kPmsCancelled when the user gave
      // the job up, 0 when he settled the form.
      result = answer == IDCANCEL ? kPmsCancelled : 0;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace znclient::printing
