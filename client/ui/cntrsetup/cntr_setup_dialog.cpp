/*
 * Lets the user edit two connector settings kept in one section of the ini file. OnInitDialog
 * loads the texts and the stored values into the controls; OK goes through Save, which checks the
 * time-out before it writes either value. The dialog ends with IDOK only when Save returns true,
 * so a refused time-out leaves it open with the user's input intact.
 */
#include "cntr_setup_dialog.h"

#include <cwchar>

#include "app/language.h"
#include "cntr_setup_ids.h"
#include "cntrmsg/launch_rules.h"
#include "log/znlog.h"
#include "string_ids.h"

namespace znclient {

namespace {
constexpr wchar_t kSection[] = L"ZNClient";
constexpr wchar_t kTimeoutKey[] = L"TimeOut_Cntr";
constexpr wchar_t kResolutionKey[] = L"CntrResolution";

// Copies unit by unit, which keeps the text unchanged because wchar_t holds UTF-16 units on
// Windows.
std::u16string u16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }

// A failed write goes to the log with its key; the caller is not told.
void write_value(const std::wstring& ini, const wchar_t* key, unsigned long value) {
  if (!::WritePrivateProfileStringW(kSection, key, std::to_wstring(value).c_str(), ini.c_str()))
    znlog::log_syserr(L"CDlgCntrSetup|WritePrivateProfileString fails|%ls", key);
}
}  // namespace

INT_PTR CDlgCntrSetup::Show(HWND owner) { return DoModal(::GetModuleHandleW(nullptr), IDD_CNTR_SETUP, owner); }

CDlgCntrSetup::Result CDlgCntrSetup::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_DLGCNTRSETUP_TITLE).c_str());
  const std::pair<int, UINT> texts[] = {
      {IDC_CNTRSETUP_GRP_TIMEOUT, IDS_GRP_CNTRSETUP_TIMEOUT}, {IDC_CNTRSETUP_DESC, IDS_LAB_CNTRSETUP_DESC},
      {IDC_CNTRSETUP_MSEL, IDS_LAB_CNTRSETUP_MSEL},           {IDC_CNTRSETUP_GRP_RES, IDS_GRP_CNTRSETUP_RESOLUTION},
      {IDC_CNTRSETUP_RES, IDS_LAB_CNTRSETUP_RES},             {IDC_CNTRSETUP_SMLRES, IDS_RDO_CNTRSETUP_SMLRES},
      {IDC_CNTRSETUP_BIGRES, IDS_RDO_CNTRSETUP_BIGRES},       {IDOK, IDS_SETTING_BUTTON_SAVE},
      {IDCANCEL, IDS_CANCEL},
  };
  for (const auto& [id, text] : texts) SetItemText(id, load_text(text).c_str());

  // A missing key reads as 120000. The buffer takes 63 characters and the terminator, and longer
  // text is cut.
  wchar_t stored[64] = {};
  ::GetPrivateProfileStringW(kSection, kTimeoutKey, L"120000", stored, 64, ini_.c_str());
  const zncore::cntr::ShownTimeout shown = zncore::cntr::shown_connector_timeout(u16(stored));
  // A stored time-out below the minimum is corrected at once, even if the user cancels.
  if (shown.rewrite) write_value(ini_, kTimeoutKey, shown.value);
  SetItemText(IDC_CNTRSETUP_TIMEOUT, std::to_wstring(shown.value).c_str());

  // Here a missing key means the work area; connectors default to the screen.
  const bool big = ::GetPrivateProfileIntW(kSection, kResolutionKey, 0, ini_.c_str()) != 0;
  ::CheckRadioButton(hwnd(), IDC_CNTRSETUP_SMLRES, IDC_CNTRSETUP_BIGRES,
                     big ? IDC_CNTRSETUP_BIGRES : IDC_CNTRSETUP_SMLRES);
  return NotHandled();
}

bool CDlgCntrSetup::Save() {
  const std::optional<std::uint32_t> timeout = zncore::cntr::accepted_connector_timeout(u16(ItemText(IDC_CNTRSETUP_TIMEOUT)));
  if (!timeout) {
    // The message box runs its own message loop, so another IDOK can arrive while it is open. The
    // flag makes that call return without a second box.
    if (warning_open_) return false;
    warning_open_ = true;
    const std::wstring format = load_text(IDS_ZNBROWSER_WARNING_001);
    // The 16 spare characters leave room for an int, which needs at most 11 with its sign.
    // swprintf returns a negative number if the text does not fit, and the warning is then empty.
    std::wstring text(format.size() + 16, L'\0');
    const int n = std::swprintf(text.data(), text.size(), format.c_str(), static_cast<int>(zncore::cntr::kMinConnectorTimeout));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::MessageBoxW(hwnd(), text.c_str(), title_.c_str(), MB_OK | MB_ICONWARNING | MB_TOPMOST);
    warning_open_ = false;
    return false;
  }
  write_value(ini_, kTimeoutKey, *timeout);
  // Stores 1 for the screen and 0 for the work area, matching the non-zero test in OnInitDialog.
  write_value(ini_, kResolutionKey, ::IsDlgButtonChecked(hwnd(), IDC_CNTRSETUP_BIGRES) == BST_CHECKED ? 1 : 0);
  return true;
}

CDlgCntrSetup::Result CDlgCntrSetup::OnCommand(int id, int, HWND) {
  if (id == IDOK) {
    if (Save()) End(IDOK);
    return 0;
  }
  if (id == IDCANCEL) {
    End(IDCANCEL);
    return 0;
  }
  return NotHandled();
}

}  // namespace znclient
