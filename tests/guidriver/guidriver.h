// GUI test driver: drives another program's windows from a process in the same Wine (or
// Windows) session, for the C++ tests and for zndriver.exe.
//
// Conventions: every wait is a poll with a bounded timeout; a function that fails returns
// null, false or an empty optional and leaves a one-line reason in LastError() (per thread).
// Clicks and menu commands return once the target has handled them, or once the handler
// entered a modal loop (a message box is up), or after timeout_ms with the command still
// queued; either way it is never lost, and later calls reach the target after it.
// Both sides must be 32-bit: list-view reads place 32-bit structures in the target.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace guidriver {

const std::string& LastError();

struct WindowQuery {
  std::wstring title;       // exact title; empty matches any
  std::wstring class_name;  // exact class; empty matches any
  DWORD process_id = 0;     // 0 matches any process
  bool visible_only = true;
};

// The first top-level window that matches, waiting up to timeout_ms for one to appear.
HWND FindTopWindow(const WindowQuery& query, DWORD timeout_ms);
// Waits until no top-level window matches (hidden ones count as gone when visible_only).
bool WaitWindowGone(const WindowQuery& query, DWORD timeout_ms);

// Waits until the foreground window is one that matches (a posted request to come to the
// front is handled later than a hidden window can be found).
HWND WaitForeground(const WindowQuery& query, DWORD timeout_ms);

// Direct or nested child by control id.
HWND FindChild(HWND parent, int id);
// Direct or nested child by class and exact text; empty text matches any.
HWND FindChild(HWND parent, const std::wstring& class_name, const std::wstring& text);

std::optional<std::wstring> GetText(HWND window);
bool SetText(HWND window, const std::wstring& text);

// Clicks an enabled button (BM_CLICK).
bool Click(HWND button, DWORD timeout_ms = 5000);

// Selects item `index` of a combo box and tells its dialog as a user's choice would
// (CBN_SELCHANGE); returns once the dialog handled it, as Click does.
bool SelectComboItem(HWND combo, int index, DWORD timeout_ms = 5000);

// "enabled"/"disabled", "visible"/"hidden" and, for a check box or radio button,
// "checked"/"unchecked", joined by spaces.
std::wstring DescribeState(HWND window);

// Chooses an enabled menu command of `top`'s menu bar by its item texts, e.g. L"File>Add row"
// (the '&' marks and anything after a tab are ignored; case-insensitive), or by its id.
bool ChooseMenu(HWND top, const std::wstring& path, DWORD timeout_ms = 5000);
bool ChooseMenuId(HWND top, UINT id, DWORD timeout_ms = 5000);
// The items of the pop-up menu on screen (a window of class #32768, of process `pid` when
// not 0), waiting up to timeout_ms for one; `popup` gets its window. Under Wine another
// process's menu reads as one without items.
struct PopupItem {
  UINT id = 0;
  UINT state = 0;  // MFS_GRAYED, MFS_CHECKED, ...
  bool separator = false;
  std::wstring text;
};
std::optional<std::vector<PopupItem>> ReadPopupMenu(DWORD pid, DWORD timeout_ms, HWND* popup);
// Closes it as Esc does and waits until it is gone.
bool ClosePopupMenu(HWND popup, DWORD timeout_ms);
// WM_COMMAND with `id`, as a context-menu entry delivers it (no menu bar needed).
bool SendCommand(HWND top, UINT id, DWORD timeout_ms = 5000);
// A left click at client coordinates of a window, as mouse messages (a picture control's tab);
// returns once the target handled it or shows a modal box, as Click does.
bool ClickAt(HWND w, int x, int y);

// All rows of a report list-view in another process, each with one text per column.
using Rows = std::vector<std::vector<std::wstring>>;
std::optional<Rows> ReadListView(HWND list_view);
// The item data of each row.
std::optional<std::vector<LPARAM>> ReadListViewData(HWND list_view);
// Selects a row and double-clicks it, as a user opening it.
bool OpenListViewItem(HWND list_view, int row);

struct MessageBoxInfo {
  HWND hwnd = nullptr;
  std::wstring title;
  std::wstring text;
};
// A visible message box (a #32770 dialog with the 0xFFFF text control) owned by `owner`.
std::optional<MessageBoxInfo> WaitMessageBox(HWND owner, DWORD timeout_ms);
// Presses the box's button with the given id (IDOK, IDCANCEL, IDYES, IDNO, ...).
bool PressMessageBoxButton(HWND box, int button_id);
// IDOK for L"OK" and so on, case-insensitive; 0 when unknown.
int ButtonIdFromName(const std::wstring& name);

// The whole (virtual) screen as a PNG file.
bool SaveScreenshot(const std::wstring& path);
// The client area of a window as it is on the screen now (what the user sees of it).
bool SaveClientArea(HWND window, const std::wstring& path);
bool SaveScreenRect(int left, int top, int width, int height, const std::wstring& path);

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace guidriver
