// Window messages between the network threads and the browser (values WM_USER + n).
#pragma once
#include <winsock2.h>
#include <windows.h>

namespace znclient::net {

inline constexpr UINT WM_NET_FINAL_LOGOFF = WM_USER + 25;  // command 160 left: log off and end
inline constexpr UINT WM_NET_PACKET = WM_USER + 50;        // wParam: head bucket, owned by the receiver
inline constexpr UINT WM_NET_CONNECT_ERROR = WM_USER + 52; // wParam: error code, lParam: connection kind
inline constexpr UINT WM_NET_SEND_ERROR = WM_USER + 53;    // wParam: error code (0: gateway refused)
inline constexpr UINT WM_NET_RECV_ERROR = WM_USER + 54;    // wParam: error code
inline constexpr UINT WM_NET_OVERLAPPED_ERROR = WM_USER + 60;
inline constexpr UINT WM_NET_RECONNECT = WM_USER + 62;     // (0, attempt) lost/failed, (1, 0) restored
inline constexpr UINT WM_NET_WEB_LOGON = WM_USER + 63;     // sent: send the web logon
inline constexpr UINT WM_NET_SEND_VERSION = WM_USER + 64;  // sent: send the version message
inline constexpr UINT WM_NET_OPEN_PROXY = WM_USER + 81;    // sent: open the proxied connection

// Private to the browser: the send thread asks for the final-exit flag before it posts
// WM_USER+25, so the UI thread sets it (the flag is plain application state).
inline constexpr UINT WM_NET_SET_FINAL_EXIT = WM_APP + 50;

inline constexpr int kMaxConnectAttempts = 10;

}  // namespace znclient::net
