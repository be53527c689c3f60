// CDlgErrorView: the client's error box (dialog 228). A title (by default the "Error" text of
// the language library), the text in a static field and one button that closes it; it comes
// to the foreground when it opens, since it usually reports something that happened in the
// background (a lost connection, a start that failed).
#pragma once
#include "win/dialog/dialog.h"

#include <string>

namespace znclient {

class CDlgErrorView : public znwin::Dialog {
 public:
  CDlgErrorView() = default;
  // An empty title stands for the default one.
  CDlgErrorView(std::wstring title, std::wstring text)
      : title_(std::move(title)), text_(std::move(text)) {}

  void SetText(std::wstring text) { text_ = std::move(text); }
  void SetTitle(std::wstring title) { title_ = std::move(title); }

  // Runs modally from the program module (templates are ours; language libraries hold only
  // texts); returns IDOK or IDCANCEL, -1 when the template is missing.
  INT_PTR Show(HWND parent = nullptr);

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnClose() override;

 private:
  std::wstring title_;
  std::wstring text_;
};

}  // namespace znclient
