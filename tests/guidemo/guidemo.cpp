// guidemo.exe: a small dialog the GUI driver's tests drive. It is built on znwin::Dialog like
// every window of the product, so the tests exercise the framework as well.
//
//   guidemo.exe [--ready-event NAME]
//
// With --ready-event, the named event is set once the dialog is on screen with its controls
// filled: a message posted from WM_INITDIALOG arrives after DialogBox has shown the window.
#include "win/handles/handles.h"  // before <windows.h>: it brings <winsock2.h> first
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "resource.h"
#include "win/dialog/controls.h"
#include "win/dialog/dialog.h"

namespace {

constexpr UINT kReadyMessage = WM_APP + 1;

class DemoDialog : public znwin::Dialog {
 public:
  explicit DemoDialog(std::wstring ready_event) : ready_event_(std::move(ready_event)) {}

 protected:
  Result OnInitDialog(HWND) override {
    list_ = znwin::ListView(Item(IDC_GUIDEMO_LIST));
    list_.SetExtendedStyle(LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    list_.InsertColumn(0, L"Name", 140);
    list_.InsertColumn(1, L"Value", 200);
    static const wchar_t* const kRows[][2] = {
        {L"alpha", L"1"},
        {L"beta", L"two"},
        {L"\u4e2d\u6587", L"\u6c49\u5b57 text"},
    };
    for (const auto& row : kRows) AddRow(row[0], row[1]);
    ::PostMessageW(hwnd(), kReadyMessage, 0, 0);
    return NotHandled();
  }

  Result OnCommand(int id, int, HWND) override {
    switch (id) {
      case IDC_GUIDEMO_ECHO:
        ::MessageBoxW(hwnd(), ItemText(IDC_GUIDEMO_EDIT).c_str(), L"Echo", MB_OK | MB_ICONINFORMATION);
        return TRUE;
      case IDM_GUIDEMO_ADD_ROW:
        AddRow(ItemText(IDC_GUIDEMO_EDIT).c_str(), L"added");
        return TRUE;
      case IDM_GUIDEMO_EXIT:
      case IDCANCEL:  // the close box and Esc
        End(0);
        return TRUE;
      default:
        return NotHandled();
    }
  }

  Result OnMessage(UINT msg, WPARAM, LPARAM) override {
    if (msg != kReadyMessage) return NotHandled();
    if (!ready_event_.empty()) {
      znwin::unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, ready_event_.c_str()));
      if (event) ::SetEvent(event.get());
    }
    return TRUE;
  }

 private:
  void AddRow(const wchar_t* name, const wchar_t* value) {
    int row = list_.InsertItem(list_.GetItemCount(), name);
    if (row >= 0) list_.SetItemText(row, 1, value);
  }

  std::wstring ready_event_;
  znwin::ListView list_;
};

std::wstring ReadyEventFromCommandLine() {
  int argc = 0;
  znwin::unique_hlocal block(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  if (!block) return {};
  auto** argv = static_cast<wchar_t**>(block.get());
  for (int i = 1; i + 1 < argc; ++i)
    if (std::wstring(argv[i]) == L"--ready-event") return argv[i + 1];
  return {};
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&controls);
  DemoDialog dialog(ReadyEventFromCommandLine());
  return dialog.DoModal(instance, IDD_GUIDEMO, nullptr) == -1 ? 1 : 0;
}
