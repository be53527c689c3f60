// The client's error view in its first form: a modal dialog with one read-only text and OK,
// used when a start cannot go on. The full error view (details, skin) grows from this class.
#pragma once
#include "win/dialog/dialog.h"

#include <string>

namespace znclient {

class CDlgErrorView : public znwin::Dialog {
 public:
  CDlgErrorView(std::wstring title, std::wstring text)
      : title_(std::move(title)), text_(std::move(text)) {}

  // Runs modally from the program module; returns the dialog's result (-1: no template).
  INT_PTR Show(HWND parent = nullptr);

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnClose() override;

 private:
  std::wstring title_;
  std::wstring text_;
};

// {first}\r\n\r\n{second} in the error view, modally.
void show_start_error(unsigned first_id, unsigned second_id);

}  // namespace znclient
