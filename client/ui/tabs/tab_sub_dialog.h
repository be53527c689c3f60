// CTabSubDlg: the browser's page container, a CTabExDlg with seven tabs and seven list pages
// (page k lists catalogue kind k; page 6 is the messaging users page). The pages are empty
// list-views with their columns; the browser fills them.
//
// The strip's pictures are chosen for the screen's DPI: the 96-DPI set below 132 DPI, the
// 144-DPI set (and 36-pixel icons) from there, with the tab size to match.
// UI thread only.
#pragma once
#include "tabs/tab_ex_dialog.h"
#include "win/dialog/controls.h"

#include <array>
#include <memory>

namespace znclient {

class OpenDialogSet;

class CTabSubDlg : public CTabExDlg {
 public:
  static constexpr int kPageCount = 7;

  explicit CTabSubDlg(SkinEngine* skin = nullptr, int start_page = 0);
  ~CTabSubDlg() override;

  // Creates the container as a child of `parent` covering `place` (parent coordinates).
  // False (GetLastError set) when the template or a page could not be created.
  bool CreateIn(HWND parent, const RECT& place);

  // Whether the messaging tab opens, and the browser's set that guards its refusal box.
  void SetMessaging(bool enabled, OpenDialogSet* boxes);

  HWND Page(int k) const;
  znwin::ListView PageList(int k) const;

 protected:
  Result OnInitDialog(HWND default_focus) override;

 private:
  class ListPage;
  int start_page_;
  int dpi_;
  std::array<std::unique_ptr<ListPage>, kPageCount> list_pages_;
};

}  // namespace znclient
