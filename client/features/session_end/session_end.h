// The end of a session: the browser's messages for it, the periods it runs on, and the
// process-wide text of a moved session. The pieces: logoff_thread.h (WM_USER+25 to
// WM_USER+56), countdown_dialog.h (CDlgCountdownClose), session_timers.h (the server's
// announcement, the idle log-off and their countdowns).
#pragma once
#include "win/handles/handles.h"

#include <string>

namespace znclient::session_end {

inline constexpr UINT WM_LOGOFF_AND_END = WM_USER + 25;  // wParam 1: log off even before logon
inline constexpr UINT WM_CLOSE_MEMBER = WM_USER + 37;    // wParam: which member window
inline constexpr UINT WM_END_BROWSER = WM_USER + 56;     // the logoff is over
inline constexpr UINT WM_COUNTDOWN_SECONDS = WM_USER + 80;  // to a countdown window, wParam s
inline constexpr UINT WM_COUNTDOWN_CLOSE = WM_USER + 92;    // wParam 0 idle window, 1 and 2 notices

inline constexpr int kCountdownSeconds = 20;

struct timings {
  DWORD logoff_wait_ms = 2000;     // "TimeOut_Logoff": how long the logoff may take to leave
  DWORD idle_check_ms = 30000;     // between two idle checks
  DWORD countdown_step_ms = 1000;  // one second of a countdown
};

// "TimeOut_Logoff" of [ZNClient]; the two periods only tests change, [Temp] "Test_IdleCheck"
// and "Test_CountdownStep" (milliseconds, at least 20).
timings read_timings(const std::wstring& ini_path);

// The text of the last logon reply that moved the session (result 17), for WM_USER+92 with
// wParam 1; kept for the process, since the browser that got it is made anew. Any thread.
void keep_moved_session_text(const std::wstring& text);
std::wstring moved_session_text();

}  // namespace znclient::session_end
