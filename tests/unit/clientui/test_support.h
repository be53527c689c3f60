// What the tests of this program share: a resizable host dialog that records the tab strip's
// messages, a bounded message pump, and a helper thread for driving modal dialogs.
#pragma once
#include "skinctl/skin_tab.h"
#include "test_host_ids.h"
#include "win/layout/resizable_dialog.h"

#include <functional>
#include <thread>
#include <vector>

namespace clientui_test {

inline constexpr DWORD kWaitMs = 10000;
inline constexpr UINT kSentinelMsg = WM_APP + 7;

// Dispatches messages until `done` holds or `timeout_ms` passes; true when it held.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = kWaitMs) {
  DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done()) return true;
    DWORD spent = ::GetTickCount() - start;
    if (spent >= timeout_ms) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - spent, QS_ALLINPUT);
  }
}

class Host : public znwin::ResizableDialog {
 public:
  Host() { Create(::GetModuleHandleW(nullptr), IDD_TEST_HOST, nullptr); }
  ~Host() override { Destroy(); }

  std::vector<LPARAM> selected;  // lParam of each WM_USER+100
  std::vector<WPARAM> shown;     // wParam of each WM_USER+101
  bool sentinel = false;

  // Handles everything already posted to this thread: posts a marker after it and pumps
  // until the marker arrives.
  bool Flush() {
    sentinel = false;
    ::PostMessageW(hwnd(), kSentinelMsg, 0, 0);
    return PumpUntil([this] { return sentinel; });
  }

 protected:
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == znclient::kTabSelectedMsg) selected.push_back(lp);
    if (msg == znclient::kTabShowPageMsg) shown.push_back(wp);
    if (msg == kSentinelMsg) sentinel = true;
    return NotHandled();
  }
};

inline RECT ChildRect(HWND child) {
  RECT rect{};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

inline SIZE ClientSize(HWND window) {
  RECT rect{};
  ::GetClientRect(window, &rect);
  return {rect.right, rect.bottom};
}

// Grows or shrinks a window's outer size.
inline void Resize(HWND window, int dx, int dy) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  ::SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left + dx, rect.bottom - rect.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

inline LPARAM Point(int x, int y) { return MAKELPARAM(x, y); }

}  // namespace clientui_test
