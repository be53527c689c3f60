// The gateway tunnel of gateway mode: the tunnel library listens on 127.0.0.1, reaches the
// platform gateway (itself, or over a connection opened here through the user's proxy), asks
// for the inner server and relays the session's bytes. The control is then pointed at the
// tunnel's local port.
//
// Everything runs on the dialog's thread, except the tunnel's event function, which the
// tunnel calls on its own thread and which therefore only posts messages.
#pragma once
#include "win/asyncsock/async_socket.h"  // brings <winsock2.h> before <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ZNProxy.h"
#include "cntrmsg/cntr_messages.h"
#include "rdpsession/session_rules.h"

namespace znconnector {

inline constexpr UINT WM_CNTR_TUNNEL_READY = WM_USER + 15;
inline constexpr UINT WM_CNTR_STOP_TUNNEL = WM_USER + 45;
// The connector window's timer that bounds the proxy connection ("Delay").
inline constexpr UINT_PTR kUpstreamTimer = 0x5A01;

// Settings the tunnel takes from Config.ini.
struct TunnelSettings {
  int listen_port = 0;      // [ZNClient] ProxyListenPort
  int timeout_s = 300;      // [ZNProxy] TimeOut
};

class GatewayTunnel {
 public:
  GatewayTunnel(HWND connector, HWND browser);
  ~GatewayTunnel();
  GatewayTunnel(const GatewayTunnel&) = delete;
  GatewayTunnel& operator=(const GatewayTunnel&) = delete;

  // Creates and starts the tunnel. 0 on success, else the id of the failure text.
  UINT Start(const zncore::cntr::ConnectorParamsRecord& params, const TunnelSettings& settings);
  // Opens the upstream through `proxy` (when it names one) and asks for the inner server.
  // False when nothing was asked (a system proxy setting that names no usable protocol).
  bool Connect(const zncore::cntr::ConnectorParamsRecord& params, const zncore::rdp::ProxyChoice& proxy,
               const std::string& proxy_password, int delay_ms);
  unsigned short port();
  void OnTimer();  // kUpstreamTimer went off
  bool running() const noexcept { return proxy_ != nullptr; }
  void Stop();

 private:
  class Upstream;
  static void __stdcall OnEvent(int code);

  HWND connector_;
  HWND browser_;
  std::unique_ptr<CZNProxy> proxy_;
  std::unique_ptr<Upstream> upstream_;
  APPREQ_MSG request_{};
};

}  // namespace znconnector
