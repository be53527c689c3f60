// A bounded message pump for the windows these tests make on their own thread.
#pragma once
#include "win/handles/handles.h"

#include <functional>

namespace feature_test {

inline constexpr DWORD kWaitMs = 10000;

inline bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = kWaitMs) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done()) return true;
    const DWORD spent = ::GetTickCount() - start;
    if (spent >= timeout_ms) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - spent, QS_ALLINPUT);
  }
}

inline void Pump() {
  PumpUntil([] { return true; }, 0);
}

}  // namespace feature_test
