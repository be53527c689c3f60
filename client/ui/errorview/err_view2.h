// CDlgErrView2: an error report with a summary and details that the user can fold out
// (dialog 243). It opens folded: 130 pixels (at 96 DPI, more on larger screens) shorter than
// its template, the details box hidden, the toggle reading "Show details >>". The toggle
// grows it by the same amount and reads "Hide details <<"; pressed again it folds back.
#pragma once
#include "win/dialog/dialog.h"

#include <string>

namespace znclient {

inline constexpr int kErrView2FoldPixels = 130;

class CDlgErrView2 : public znwin::Dialog {
 public:
  void SetTexts(std::wstring summary, std::wstring details) {
    summary_ = std::move(summary);
    details_ = std::move(details);
  }
  // Modal; IDOK or IDCANCEL, -1 when the template is missing.
  INT_PTR Show(HWND parent = nullptr);
  bool expanded() const noexcept { return expanded_; }

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnClose() override;

 private:
  void Fold(bool expanded);

  std::wstring summary_;
  std::wstring details_;
  bool expanded_ = true;  // as the template is, until the dialog folds itself at start
  int fold_pixels_ = kErrView2FoldPixels;
};

}  // namespace znclient
