// ZSSL.dll: the TLS client the platform client uses for its security check.
//
// One client object makes one TLS connection: load the certificate file and the key file,
// set the identity text, then Connect, which connects to the address and port and
// negotiates. Connect answers 1 when the negotiation succeeded and the server proved to
// be the expected one, otherwise a negative ZSSLResult; the connection is closed again
// when the object is destroyed.
//
// Authentication mode 1 (the only one): the server must present exactly the certificate
// of the certificate file (compared byte for byte after the handshake; no chain to a
// system root is asked, so a self-signed certificate works), and the client presents the
// same certificate with the key of the key file, so both sides prove they hold the pair.
// Files are PEM: "CERTIFICATE", and an RSA key as "PRIVATE KEY" (PKCS#8, unencrypted) or
// "RSA PRIVATE KEY". The key stays in memory; nothing is written to a key store.
// The identity text is the server name sent in the handshake (server name indication);
// it identifies the client's purpose to the server and is not checked against the
// certificate. TLS 1.2 only; connect and negotiation each end after a bounded time
// (10 s, or the milliseconds in the environment variable ZN_ZSSL_TIMEOUT_MS).
//
// The objects are interfaces: only the two factory functions are exported (by their
// decorated names, so callers use the same compiler). Create with ZSSLFactory::CreateClient
// and release only with ZSSLFactory::Destroy. No exception leaves the library.
#pragma once

#ifdef ZSSL_EXPORTS
#define ZSSL_API __declspec(dllexport)
#else
#define ZSSL_API __declspec(dllimport)
#endif

enum ZSSLResult {
  ZSSL_OK = 1,
  ZSSL_E_ARGUMENT = -1,     // null or empty text, port 0, address not dotted IPv4
  ZSSL_E_FILE = -2,         // file missing, unreadable or not the PEM expected
  ZSSL_E_KEY = -3,          // key not RSA, not usable, or not the certificate's key
  ZSSL_E_NOT_READY = -4,    // Connect before a certificate and a key were loaded
  ZSSL_E_CONNECT = -5,      // the TCP connection could not be made in time
  ZSSL_E_HANDSHAKE = -6,    // the server closed, answered wrongly or the TLS layer failed
  ZSSL_E_TIMEOUT = -7,      // the server did not finish the negotiation in time
  ZSSL_E_PEER = -8,         // the server presented another certificate
  ZSSL_E_SYSTEM = -9,       // out of memory, or a system call failed
  ZSSL_E_STATE = -10,       // Connect called a second time on one object
};

class ZSSLClient {
 public:
  // Each answers ZSSL_OK or a negative ZSSLResult.
  virtual int LoadCertificateFile(const wchar_t* path) = 0;
  virtual int LoadKeyFile(const wchar_t* path) = 0;
  virtual int SetIdentity(const char* identity) = 0;
  // Address: dotted IPv4 text.
  virtual int Connect(const char* address, int port) = 0;

 protected:
  ~ZSSLClient() = default;  // released with ZSSLFactory::Destroy only
};

class ZSSL_API ZSSLFactory {
 public:
  // Null for an unknown mode (only 1 is defined) or when memory runs out.
  static ZSSLClient* CreateClient(int authMode);
  // Closes the connection and frees the object; null is ignored.
  static void Destroy(ZSSLClient* client);
};
