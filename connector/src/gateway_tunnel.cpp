/*
 * Runs the tunnel library for one connector and, when a proxy is chosen, makes the gateway
 * connection here and lends the connected socket to the library. Start configures and starts the
 * library object; Connect fills the request, begins the proxy connection if there is one and asks
 * the library for the inner server; the outcome comes back through OnEvent as window messages.
 * Upstream and library share one record and one event, which is set once, after a socket or an
 * error is in the record. OnTimer bounds that wait, and Stop ends the library before the record
 * goes.
 */
#include "gateway_tunnel.h"

#include <atomic>
#include <cstring>

#include "log/znlog.h"
#include "string_ids.h"
#include "text_forms.h"

namespace znconnector {

namespace {

// The tunnel's event function carries no context: one tunnel per connector process.
std::atomic<HWND> g_connector{nullptr};
// Both handles are atomic because the constructor writes them on the dialog's thread and OnEvent
// reads them on the tunnel's.
std::atomic<HWND> g_browser{nullptr};

constexpr UINT WM_BROWSER_CLOSE_MEMBER = WM_USER + 37;
constexpr UINT WM_BROWSER_ERROR = WM_USER + 34;
constexpr UINT WM_CNTR_CLOSING_TO_BROWSER = WM_USER + 49;
constexpr LPARAM kConnectorReportKind = 7;


}  // namespace

// The gateway connection through the user's proxy: the proxy layer negotiates, then the
// connected socket goes to the tunnel through the shared record and its event.
class GatewayTunnel::Upstream : public znwin::async_socket {
 public:
  // Manual reset and not yet set: once signalled it stays signalled, so a wait that begins after
  // the outcome still sees it.
  Upstream() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    shared_.ready = event_.get();
    // The zeroed record would hold socket 0, which the destructor would take for a socket to
    // close.
    shared_.socket = INVALID_SOCKET;
  }
  ~Upstream() override {
    // The tunnel takes the socket by clearing it; one it never took is ours to close.
    if (shared_.socket != INVALID_SOCKET) ::closesocket(shared_.socket);
  }
  ZNProxyUpstream* shared() { return &shared_; }
  bool ok() const { return static_cast<bool>(event_); }

  // Any failure is told to the tunnel as the socket's error.
  void Fail(int error) {
    // The first outcome stands. A timeout after a hand-over, or a second error, must not change a
    // record the tunnel may already be reading.
    if (signalled_) return;
    close();
    // A failure with no error code, 0, is stored as WSAECONNABORTED, so the record never gives 0
    // as the cause of a failure.
    shared_.error = error != 0 ? error : WSAECONNABORTED;
    signalled_ = true;
    ::SetEvent(event_.get());
  }
  bool signalled() const { return signalled_; }

 protected:
  void on_connect(int error) override {
    if (error != 0) {
      znlog::log("GatewayTunnel|the proxy connection fails|%d|%s", error, failure_reason().c_str());
      Fail(error);
      return;
    }
    znwin::handed_over_socket s = hand_over();
    if (!s.socket) {
      Fail(WSAGetLastError());
      return;
    }
    // The record holds only a pointer and a size, so the bytes move into a member that lives as
    // long as this object. The pointer is taken after the move.
    received_ = std::move(s.received);
    shared_.received = received_.empty() ? nullptr : received_.data();
    shared_.received_size = static_cast<unsigned long>(received_.size());
    // Ownership passes to the record here: the tunnel takes the socket or the destructor closes
    // it. The event is set last, when all fields are in place.
    shared_.socket = s.socket.release();
    signalled_ = true;
    ::SetEvent(event_.get());
  }

 private:
  bool signalled_ = false;
  znwin::unique_handle event_;
  ZNProxyUpstream shared_{};
  std::vector<std::uint8_t> received_;
};

GatewayTunnel::GatewayTunnel(HWND connector, HWND browser) : connector_(connector), browser_(browser) {
  g_connector = connector;
  g_browser = browser;
}

// Stop may already have been called; both pointers are then null and a second run does nothing
// more.
GatewayTunnel::~GatewayTunnel() { Stop(); }

// The settings are given before InitProxy. A failed step drops proxy_, so running() is false again
// and Connect refuses; after a failed StartProxy the library is stopped first.
UINT GatewayTunnel::Start(const zncore::cntr::ConnectorParamsRecord& params, const TunnelSettings& settings) {
  proxy_ = std::make_unique<CZNProxy>();
  proxy_->SetMode(0);
  const std::wstring gateway(params.server_address.begin(), params.server_address.end());
  proxy_->SetGatewayIp(gateway.c_str());
  proxy_->SetGatewayPort(static_cast<int>(params.gateway_port));
  proxy_->SetListenPort(settings.listen_port);
  proxy_->SetTimeOut(settings.timeout_s);
  if (!proxy_->InitProxy()) {
    proxy_.reset();
    return IDS_PROXY_ERROR_INIT;
  }
  if (!proxy_->StartProxy()) {
    proxy_->StopProxy();
    proxy_.reset();
    return IDS_PROXY_ERROR_START;
  }
  znlog::log("Startup the client proxy(fantacy proxy).");
  proxy_->set_hwnd_rdp(connector_);
  return 0;
}

// True means the request was made, not that it succeeded: later failures arrive through OnEvent.
// When the choice is neither stop nor proxy, no upstream is set and the library reaches the
// gateway itself.
bool GatewayTunnel::Connect(const zncore::cntr::ConnectorParamsRecord& params, const zncore::rdp::ProxyChoice& proxy,
                            const std::string& proxy_password, int delay_ms) {
  if (!proxy_) return false;
  const auto fields = zncore::rdp::tunnel_request_fields(params.agent_port, params.ts_port, ansi(params.inner_server),
                                                         ansi(params.mac_address));
  std::memcpy(&request_, fields.data(), fields.size());

  if (proxy.what == zncore::rdp::ProxyChoice::kind::stop) {
    znlog::log("%s", proxy.log.c_str());
    return false;
  }
  if (proxy.what == zncore::rdp::ProxyChoice::kind::proxy) {
    // An earlier upstream goes only after the tunnel let go of it.
    upstream_ = std::make_unique<Upstream>();
    if (!upstream_->ok()) {
      znlog::log_syserr(L"GatewayTunnel::Connect|CreateEvent fails");
      upstream_.reset();
      return false;
    }
    // The library keeps working with this record from here on, so upstream_ has to live until
    // StopProxy has returned.
    proxy_->SetUpstream(upstream_->shared());
    // The proxy gets "Delay" ms to give us the gateway; then the tunnel is told it failed.
    ::SetTimer(connector_, kUpstreamTimer, static_cast<UINT>(delay_ms > 0 ? delay_ms : 20000), nullptr);
    znwin::proxy_layer layer;
    layer.kind = proxy.endpoint.kind;
    layer.host = proxy.endpoint.host;
    layer.port = proxy.endpoint.port;
    if (!proxy.user.empty()) {
      layer.user = proxy.user;
      layer.password = proxy_password;
    }
    const std::string gateway = ansi(params.server_address);
    // The connection is asynchronous: connect returning false with WSAEWOULDBLOCK means it is
    // under way and on_connect will bring the result. Any other error is final and goes to Fail.
    if (!upstream_->set_proxy_layer(layer) || !upstream_->create(znwin::kAllSocketEvents) ||
        (!upstream_->connect(gateway, static_cast<std::uint16_t>(params.gateway_port)) &&
         ::WSAGetLastError() != WSAEWOULDBLOCK)) {
      const int error = ::WSAGetLastError();
      znlog::log("GatewayTunnel::Connect|the proxy connection fails at once|%d", error);
      upstream_->Fail(error);
    }
  }
  // Set after the field bytes were copied in, so the copy cannot overwrite the pointer.
  request_.notify = &GatewayTunnel::OnEvent;
  if (!proxy_->Connect_Remote(&request_)) {
    znlog::log("GatewayTunnel::Connect|Connect_Remote fails");
    OnEvent(ZNPROXY_WINSOCK_ERROR);
  }
  return true;
}

// A window timer repeats, so it is killed first. It is not killed when the proxy connects, so it
// can go off after a success; signalled() then makes this a no-op.
void GatewayTunnel::OnTimer() {
  ::KillTimer(connector_, kUpstreamTimer);
  if (upstream_ && !upstream_->signalled()) {
    znlog::log("GatewayTunnel|the proxy did not connect in time");
    upstream_->Fail(WSAETIMEDOUT);
  }
}

unsigned short GatewayTunnel::port() {
  if (!proxy_) return 0;
  CZNListener* l = proxy_->GetListener();
  return l ? l->GetPort() : 0;
}

// The order matters: the library is stopped while the record and event inside upstream_ still
// exist.
void GatewayTunnel::Stop() {
  ::KillTimer(connector_, kUpstreamTimer);
  if (proxy_) {
    proxy_->StopProxy();
    proxy_.reset();
  }
  upstream_.reset();
}

// Any code but ZNPROXY_READY ends the connector. ZNPROXY_REFUSED, for example, sets a reason, so
// the browser gets the close and error messages first, then the closing notice, and the connector
// gets the stop message. A code outside the switch leaves reason at 0 and posts only the last two.
void __stdcall GatewayTunnel::OnEvent(int code) {
  const HWND connector = g_connector.load();
  const HWND browser = g_browser.load();
  if (code == ZNPROXY_READY) {
    znlog::log("Notify starting the RDP connector.");
    ::PostMessageW(connector, WM_CNTR_TUNNEL_READY, 0, 0);
    return;
  }
  UINT reason = 0;
  switch (code) {
    case ZNPROXY_WINSOCK_ERROR: reason = IDS_PROXY_ERROR_CONNECT_REASON_1; break;
    case ZNPROXY_BAD_HOST: reason = IDS_PROXY_ERROR_CONNECT_REASON_2; break;
    case ZNPROXY_REFUSED: reason = IDS_PROXY_ERROR_CONNECT_REASON_3; break;
    default: break;
  }
  znlog::log("GatewayTunnel|event %d", code);
  if (reason != 0) {
    ::PostMessageW(browser, WM_BROWSER_CLOSE_MEMBER, 1, 0);
    ::PostMessageW(browser, WM_BROWSER_ERROR, reason, kConnectorReportKind);
  }
  ::PostMessageW(browser, WM_CNTR_CLOSING_TO_BROWSER, reinterpret_cast<WPARAM>(connector), 0);
  ::PostMessageW(connector, WM_CNTR_STOP_TUNNEL, 0, 0);
}

}  // namespace znconnector
