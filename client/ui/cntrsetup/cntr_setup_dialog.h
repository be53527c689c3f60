// CDlgCntrSetup: the connector settings the tray menu opens through the browser (WM_USER+73
// with wParam 0): how long a connector waits for its application ("TimeOut_Cntr", at least
// 120000 ms) and whether its session takes the screen or the work area ("CntrResolution").
// Connectors read both when they start. Modal, UI thread only.
#pragma once
#include "win/dialog/dialog.h"

#include <string>

namespace znclient {

class CDlgCntrSetup : public znwin::Dialog {
 public:
  // `ini` is the program's Config.ini; `title` the caption of the warning box.
  CDlgCntrSetup(std::wstring ini, std::wstring title) : ini_(std::move(ini)), title_(std::move(title)) {}

  // Modal, owned by `owner`; IDOK when saved, IDCANCEL, or -1.
  INT_PTR Show(HWND owner);

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  bool Save();

  std::wstring ini_;
  std::wstring title_;
  bool warning_open_ = false;
};

}  // namespace znclient
