// CDlgIMSetup (dialog 343): the local input method's settings, the switch hot key
// Ctrl+Alt+letter ("LIMHotKey") and the clipboard hand-over ("LIMClipboard"). Saving
// registers the hot key with the input window at once and tells every connector to read
// the clipboard option again (WM_USER+83, wParam 1). Modal, UI thread only.
#pragma once
#include "ime/ime_host.h"
#include "win/dialog/dialog.h"

#include <string>

namespace znclient::ime {

class CDlgIme;

class CDlgIMSetup : public znwin::Dialog {
 public:
  // `ime` may be null (no input window): the hot key is then only stored.
  CDlgIMSetup(ime_host& host, CDlgIme* ime, std::wstring ini) : host_(host), ime_(ime), ini_(std::move(ini)) {}

  // Modal, owned by `owner`; IDOK when saved, IDCANCEL, or -1.
  INT_PTR Show(HWND owner);

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  void ShowStatus(bool registered);
  bool Save();

  ime_host& host_;
  CDlgIme* ime_;
  std::wstring ini_;
};

}  // namespace znclient::ime
