#include "ime/im_setup.h"

#include <cwctype>

#include "app/language.h"
#include "ime/ime_ids.h"
#include "ime/ime_window.h"
#include "log/znlog.h"
#include "string_ids.h"

namespace znclient::ime {

namespace {
constexpr wchar_t kSection[] = L"ZNClient";
}

INT_PTR CDlgIMSetup::Show(HWND owner) { return DoModal(::GetModuleHandleW(nullptr), IDD_IMSETUP, owner); }

CDlgIMSetup::Result CDlgIMSetup::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_DLGIMSETUP_TITLE).c_str());
  const std::pair<int, UINT> texts[] = {
      {IDC_IMSETUP_GRP_HOTKEY, IDS_GRP_IMSETUP_HOTKEY}, {IDC_IMSETUP_DESC, IDS_LAB_IMSETUP_DESC},
      {IDC_IMSETUP_GRP_OTHERS, IDS_GRP_IMSETUP_OTHERS}, {IDC_IMSETUP_CLIPBOARD, IDS_CHK_IMSETUP_CLIPBOARD},
      {IDOK, IDS_SETTING_BUTTON_SAVE},                  {IDCANCEL, IDS_CANCEL},
  };
  for (const auto& [id, text] : texts) SetItemText(id, load_text(text).c_str());
  ::SendMessageW(Item(IDC_IMSETUP_KEY), EM_LIMITTEXT, 1, 0);
  wchar_t key[16] = {};
  ::GetPrivateProfileStringW(kSection, L"LIMHotKey", L"z", key, 16, ini_.c_str());
  std::wstring shown = key[0] ? std::wstring(1, static_cast<wchar_t>(std::towupper(key[0]))) : std::wstring();
  SetItemText(IDC_IMSETUP_KEY, shown.c_str());
  ShowStatus(ime_ && ime_->HotKeyRegistered());
  ::CheckDlgButton(hwnd(), IDC_IMSETUP_CLIPBOARD,
                   ::GetPrivateProfileIntW(kSection, L"LIMClipboard", 0, ini_.c_str()) != 0 ? BST_CHECKED : BST_UNCHECKED);
  return NotHandled();
}

void CDlgIMSetup::ShowStatus(bool registered) {
  SetItemText(IDC_IMSETUP_STATUS,
              load_text(registered ? IDS_LAB_IMSETUP_DESC2_SUCC : IDS_LAB_IMSETUP_DESC2_FAIL).c_str());
}

bool CDlgIMSetup::Save() {
  const std::wstring key = ItemText(IDC_IMSETUP_KEY);
  if (key.empty()) {
    SetItemText(IDC_IMSETUP_STATUS, load_text(IDS_LAB_IMSETUP_DESC2_INPUTKEY).c_str());
    ::SetFocus(Item(IDC_IMSETUP_KEY));
    return false;
  }
  if (ime_) {
    if (!ime_->RegisterHotKeyText(key)) ShowStatus(false);
  } else if (!::WritePrivateProfileStringW(kSection, L"LIMHotKey", key.c_str(), ini_.c_str())) {
    znlog::log_syserr(L"CDlgIMSetup|WritePrivateProfileString fails|LIMHotKey");
  }
  const int clipboard = ::IsDlgButtonChecked(hwnd(), IDC_IMSETUP_CLIPBOARD) == BST_CHECKED ? 1 : 0;
  if (!::WritePrivateProfileStringW(kSection, L"LIMClipboard", clipboard ? L"1" : L"0", ini_.c_str()))
    znlog::log_syserr(L"CDlgIMSetup|WritePrivateProfileString fails|LIMClipboard");
  if (ime_) ime_->SetClipboard(clipboard);
  post_to_connectors(host_, WM_SHARED_CHANGED, 1, 0);
  return true;
}

CDlgIMSetup::Result CDlgIMSetup::OnCommand(int id, int, HWND) {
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

}  // namespace znclient::ime
