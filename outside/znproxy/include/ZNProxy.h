// Interface of the gateway tunnel library "ZNProxy.dll" that the connector uses in gateway
// mode. The tunnel listens on 127.0.0.1, connects to the platform gateway (itself, or over a
// connection the connector opened through the user's proxy), asks the gateway for the inner
// server and then relays bytes both ways between the one local connection and the gateway.
//
// The class is exported by its decorated name: library and connector use the same compiler
// and runtime. Every call comes from the connector's dialog thread; the tunnel's own thread
// only calls the event function of the request.
#pragma once
#include <winsock2.h>
#include <windows.h>

#ifdef ZNPROXY_BUILD
#define ZNPROXY_API __declspec(dllexport)
#else
#define ZNPROXY_API __declspec(dllimport)
#endif

// Event codes given to the request's event function.
enum : int {
  ZNPROXY_READY = 0,          // the gateway opened the inner server: connect the control now
  ZNPROXY_WINSOCK_ERROR = 2,  // the gateway could not be reached (or the upstream failed)
  ZNPROXY_BAD_HOST = 3,       // the gateway does not know the inner server
  ZNPROXY_REFUSED = 4,        // the gateway refused the inner server
  ZNPROXY_CLOSED = 5,         // the relay ended (either side closed)
};

typedef void(__stdcall* ZNProxyEventFn)(int code);

#pragma pack(push, 1)
// What the connector asks for: 46 bytes, little-endian.
struct APPREQ_MSG {
  unsigned long agent_port;   // 0
  unsigned long server_port;  // 4: the terminal server's port
  char inner_server[16];      // 8: zero-terminated ANSI, at most 15 characters
  char mac_address[18];       // 24: zero-terminated ANSI, at most 17 characters
  ZNProxyEventFn notify;      // 42
};
#pragma pack(pop)
static_assert(sizeof(APPREQ_MSG) == 46, "APPREQ_MSG is 46 bytes");

// A gateway connection the connector opens through its proxy. The connector owns it and
// keeps it alive until after StopProxy. It sets `ready` (manual reset) once: with `socket`
// connected (blocking; the tunnel takes it over, sets `socket` to INVALID_SOCKET and closes
// it when done; one it never took stays the connector's) and `received` holding the
// bytes that already arrived after the proxy's reply, or with `error` a Winsock code.
struct ZNProxyUpstream {
  HANDLE ready;
  SOCKET socket;
  int error;
  const unsigned char* received;
  unsigned long received_size;
};

class ZNPROXY_API CZNListener {
 public:
  virtual ~CZNListener();
  // The local port the tunnel listens on (0 before StartProxy succeeded).
  unsigned short GetPort();

 private:
  friend class CZNProxy;
  unsigned short port_ = 0;
};

class ZNPROXY_API CZNProxy {
 public:
  CZNProxy();
  virtual ~CZNProxy();  // stops the tunnel when still running
  CZNProxy(const CZNProxy&) = delete;
  CZNProxy& operator=(const CZNProxy&) = delete;

  void SetMode(int mode);                 // 0: relay one connection
  void SetGatewayIp(const wchar_t* ip);   // address or name of the gateway
  void SetGatewayPort(int port);
  void SetListenPort(int port);           // 0: any free port
  void SetTimeOut(int seconds);           // how long an idle relay or an unanswered gateway is kept
  int InitProxy();                        // non-zero on success
  int StartProxy();                       // non-zero on success: the tunnel listens
  void set_hwnd_rdp(HWND window);
  // Before Connect_Remote: reach the gateway over this connection instead of connecting
  // itself (null: connect itself).
  void SetUpstream(ZNProxyUpstream* upstream);
  // Connects to the gateway (or waits for the upstream) on the tunnel's thread, asks for
  // the inner server and reports through request->notify. Non-zero when the work started.
  int Connect_Remote(APPREQ_MSG* request);
  CZNListener* GetListener();
  void StopProxy();                       // closes every connection and ends the thread

 private:
  struct impl;
  impl* impl_;
  CZNListener listener_;
};
