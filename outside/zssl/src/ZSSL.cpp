// The TLS client behind ZSSL.dll: Schannel through SSPI on one blocking socket with
// deadlines. Certificate and key come from PEM files; the key is imported into an
// ephemeral (verify-only) provider and tied to the certificate with the key-context
// property, so it never reaches a key store on disk. The server's certificate is not
// chained to a root (manual validation): it must equal the loaded one byte for byte.
#define SECURITY_WIN32
#include "win/handles/handles.h"

#include <ws2tcpip.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include "ZSSL.h"
#include "key_der.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr DWORD kDefaultTimeoutMs = 10000;
// A larger file is refused before it is read. The handshake limit is tested before each read: with
// 65535 bytes waiting one more chunk of up to 8192 is still taken, with 65536 the negotiation
// ends.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr std::size_t kMaxHandshakeBytes = 64 * 1024;

// connect_socket and negotiate each call this for a deadline of their own, so with the default the
// two waits together can last about 20 s.
DWORD timeout_ms() {
  // Tests shorten the wait for a silent server.
  char text[32];
  const DWORD n = ::GetEnvironmentVariableA("ZN_ZSSL_TIMEOUT_MS", text, sizeof text);
  // The call gives 0 when the variable is unset and the size it would need when the text does not
  // fit; both fall back to the default.
  if (n == 0 || n >= sizeof text) return kDefaultTimeoutMs;
  // Text that does not start with a number gives 0. So "2500" is taken as 2500, while "abc", "-5"
  // and "600001" all end in the default.
  const long v = std::strtol(text, nullptr, 10);
  return (v > 0 && v <= 600000) ? static_cast<DWORD>(v) : kDefaultTimeoutMs;
}

// The traits tell the owning wrapper which value means empty and which call releases the handle,
// so each kind of handle is given back by its own function.
struct cert_traits {
  static PCCERT_CONTEXT invalid() noexcept { return nullptr; }
  static void close(PCCERT_CONTEXT c) noexcept { ::CertFreeCertificateContext(c); }
};
struct prov_traits {
  static HCRYPTPROV invalid() noexcept { return 0; }
  static void close(HCRYPTPROV p) noexcept { ::CryptReleaseContext(p, 0); }
};
struct key_traits {
  static HCRYPTKEY invalid() noexcept { return 0; }
  static void close(HCRYPTKEY k) noexcept { ::CryptDestroyKey(k); }
};
using unique_cert = znwin::unique_any<PCCERT_CONTEXT, cert_traits>;
using unique_prov = znwin::unique_any<HCRYPTPROV, prov_traits>;
using unique_cryptkey = znwin::unique_any<HCRYPTKEY, key_traits>;

// Blocks handed out by the crypt32 decoders (CRYPT_DECODE_ALLOC_FLAG).
// They hold key material here, so they are wiped before they go back.
struct local_block {
  // CryptDecodeObjectEx fills both members through their addresses. They must come from the same
  // decode, because n is the number of bytes the destructor wipes.
  BYTE* p = nullptr;
  DWORD n = 0;
  local_block() = default;
  local_block(const local_block&) = delete;
  local_block& operator=(const local_block&) = delete;
  ~local_block() {
    if (p) {
      ::SecureZeroMemory(p, n);
      ::LocalFree(p);
    }
  }
};

// Wipes a buffer that held the key file when it goes out of scope.
template <typename C>
struct wipe_on_exit {
  // A reference, so the buffer must be declared before its guard and still exist when the guard is
  // destroyed. Its size is taken at that moment, so contents filled in after the guard was made
  // are wiped too.
  C& c;
  ~wipe_on_exit() {
    if (!c.empty()) ::SecureZeroMemory(c.data(), c.size() * sizeof(c[0]));
  }
};

// An SSPI credential or context handle with its release function.
class cred_owner {
 public:
  cred_owner() = default;
  cred_owner(const cred_owner&) = delete;
  cred_owner& operator=(const cred_owner&) = delete;
  ~cred_owner() {
    if (valid) ::FreeCredentialsHandle(&h);
  }
  CredHandle h{};
  // Set once AcquireCredentialsHandleW has succeeded; before that h is all zeroes and must not be
  // released.
  bool valid = false;
};
// Unlike cred_owner it can be emptied early, which connect uses to drop a failed session while the
// client object lives on.
class ctxt_owner {
 public:
  ctxt_owner() = default;
  ctxt_owner(const ctxt_owner&) = delete;
  ctxt_owner& operator=(const ctxt_owner&) = delete;
  ~ctxt_owner() { reset(); }
  void reset() {
    if (valid) ::DeleteSecurityContext(&h);
    valid = false;
  }
  CtxtHandle h{};
  // Also tells negotiate whether it makes the first call, which creates the context, or a later
  // one that continues it.
  bool valid = false;
};

// Holds a token that Schannel allocated because kWanted asks for ISC_REQ_ALLOCATE_MEMORY; such
// memory goes back through FreeContextBuffer, not through delete or LocalFree.
struct sspi_buffer {
  void* p = nullptr;
  sspi_buffer() = default;
  sspi_buffer(const sspi_buffer&) = delete;
  sspi_buffer& operator=(const sspi_buffer&) = delete;
  ~sspi_buffer() {
    if (p) ::FreeContextBuffer(p);
  }
};

bool read_small_file(const wchar_t* path, std::string& out) {
  // Sharing for reading alone keeps writers out while the file is open, so the size taken next
  // fits the bytes then read.
  znwin::unique_file f(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return false;
  LARGE_INTEGER size{};
  // An empty file is refused like an oversized one, and the upper limit keeps the later cast to
  // DWORD lossless.
  if (!::GetFileSizeEx(f.get(), &size) || size.QuadPart <= 0 ||
      size.QuadPart > static_cast<LONGLONG>(kMaxFileBytes))
    return false;
  out.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  if (!::ReadFile(f.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr) ||
      got != out.size())
    return false;
  return true;
}

// The bytes of the first PEM block whose label is exactly `label`.
bool pem_block(const std::string& text, std::string_view label, std::vector<BYTE>& der) {
  // "BEGIN " must stand directly before the label and the dashes directly after it, so a search
  // for "PRIVATE KEY" passes over "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" blocks.
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const std::size_t b = text.find(begin);
  if (b == std::string::npos) return false;
  const std::size_t e = text.find(end, b + begin.size());
  if (e == std::string::npos) return false;
  // The body is a stretch inside text without a terminating zero, so its length is passed to the
  // decoder explicitly.
  const char* body = text.data() + b + begin.size();
  const DWORD body_len = static_cast<DWORD>(e - (b + begin.size()));
  DWORD n = 0;
  // Called without a buffer it only reports the size needed; the second call decodes and sets n to
  // the bytes really written, to which der is then cut.
  if (!::CryptStringToBinaryA(body, body_len, CRYPT_STRING_BASE64, nullptr, &n, nullptr,
                              nullptr) || n == 0)
    return false;
  der.resize(n);
  if (!::CryptStringToBinaryA(body, body_len, CRYPT_STRING_BASE64, der.data(), &n, nullptr,
                              nullptr))
    return false;
  der.resize(n);
  return true;
}

// Turns a key handle into flat bytes that tie_key_to_certificate can compare. It works for a key
// pair as for a bare public key, and needs no wrapping key because nothing private is exported.
bool export_public(HCRYPTKEY key, std::vector<BYTE>& out) {
  DWORD n = 0;
  if (!::CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &n) || n == 0) return false;
  out.resize(n);
  if (!::CryptExportKey(key, 0, PUBLICKEYBLOB, 0, out.data(), &n)) return false;
  out.resize(n);
  return true;
}

// Winsock counts its startups per process, so each successful WSAStartup needs exactly one
// WSACleanup. A copy would clean up twice, hence the deleted copies.
class wsa_session {
 public:
  wsa_session() {
    WSADATA data;
    ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  wsa_session(const wsa_session&) = delete;
  wsa_session& operator=(const wsa_session&) = delete;
  ~wsa_session() {
    if (ok_) ::WSACleanup();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Keeps a point in time rather than a duration, so several waits share one allowance: made at tick
// 5000 with 10000 ms it ends at 15000, and at tick 12000 left() gives 3000.
class deadline {
 public:
  explicit deadline(DWORD ms) : end_(::GetTickCount64() + ms) {}
  // Milliseconds left, 0 when passed.
  DWORD left() const {
    const ULONGLONG now = ::GetTickCount64();
    return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
  }

 private:
  ULONGLONG end_;
};

// Waits until the socket is readable (or writable); false on time-out or error.
bool wait_socket(SOCKET s, bool for_write, const deadline& d) {
  const DWORD ms = d.left();
  if (ms == 0) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Winsock reports a failed non-blocking connect in the error set and not in the write set;
  // without this set a refused connection would be noticed only when the time is up.
  fd_set errors;
  FD_ZERO(&errors);
  FD_SET(s, &errors);
  // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  const int r = ::select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, &errors, &tv);
  return r > 0 && FD_ISSET(s, &set) && !FD_ISSET(s, &errors);
}

// Manual validation leaves judging the server's certificate to negotiate, and USE_SUPPLIED_CREDS
// keeps Schannel from choosing a client certificate by itself when the server asks for one.
constexpr DWORD kWanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                         ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                         ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION |
                         ISC_REQ_USE_SUPPLIED_CREDS;

// The two loads and SetIdentity may come in any order before Connect, and a failed load leaves the
// earlier value in place. Whether key and certificate belong together is examined only in connect.
class client final : public ZSSLClient {
 public:
  client() = default;
  client(const client&) = delete;
  client& operator=(const client&) = delete;
  // The body runs before any member is destroyed, so the shutdown message can still use the
  // context, the credentials and the socket.
  ~client() { close_notify(); }

  // No exception may reach the caller's runtime: each entry answers ZSSL_E_SYSTEM instead.
  int LoadCertificateFile(const wchar_t* path) override {
    return guarded([&] { return load_certificate(path); });
  }
  int LoadKeyFile(const wchar_t* path) override {
    return guarded([&] { return load_key(path); });
  }
  int SetIdentity(const char* identity) override {
    return guarded([&] { return set_identity(identity); });
  }
  int Connect(const char* address, int port) override {
    return guarded([&] { return connect(address, port); });
  }

 private:
  // The strings, vectors and make_unique calls inside the entries can throw when memory runs out;
  // the exception is turned into a result here, before it reaches a virtual function's caller.
  template <typename F>
  static int guarded(F f) noexcept {
    try {
      return f();
    } catch (...) {
      return ZSSL_E_SYSTEM;
    }
  }
  int load_certificate(const wchar_t* path);
  int load_key(const wchar_t* path);
  int set_identity(const char* identity);
  int connect(const char* address, int port);
  int tie_key_to_certificate();
  int connect_socket(const char* address, int port);
  int negotiate();
  bool send_all(const void* data, std::size_t n, const deadline& d);
  void close_notify() noexcept;

  // Released in reverse order: the certificate (which only borrows the provider), then
  // the key, then its provider.
  std::vector<BYTE> cert_der_;
  unique_prov prov_;
  unique_cryptkey key_;
  unique_cert cert_;
  std::wstring identity_;
  bool used_ = false;
  // Stays false until negotiate has accepted the server's certificate, so close_notify sends
  // nothing for a connection that failed halfway.
  bool negotiated_ = false;
  // Members below are released in reverse order: context, credentials, socket, winsock.
  std::unique_ptr<wsa_session> wsa_;
  znwin::unique_socket socket_;
  cred_owner cred_;
  ctxt_owner ctxt_;
};

int client::load_certificate(const wchar_t* path) {
  if (!path || !*path) return ZSSL_E_ARGUMENT;
  std::string text;
  std::vector<BYTE> der;
  if (!read_small_file(path, text) || !pem_block(text, "CERTIFICATE", der)) return ZSSL_E_FILE;
  // Also checks that the bytes parse as an X.509 certificate, so a well-formed PEM block with
  // other contents ends in ZSSL_E_FILE.
  unique_cert cert(::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                  static_cast<DWORD>(der.size())));
  if (!cert) return ZSSL_E_FILE;
  // Both members change together and only after every step succeeded: cert_ is what the client
  // presents, cert_der_ is what negotiate compares the server's certificate with.
  cert_ = std::move(cert);
  cert_der_ = std::move(der);
  return ZSSL_OK;
}

int client::load_key(const wchar_t* path) {
  if (!path || !*path) return ZSSL_E_ARGUMENT;
  std::string text;
  std::vector<BYTE> der;
  // The guards stand after their buffers and are therefore destroyed first, which wipes the key
  // text and its decoded bytes on every return path.
  const wipe_on_exit<std::string> wipe_text{text};
  const wipe_on_exit<std::vector<BYTE>> wipe_der{der};
  if (!read_small_file(path, text)) return ZSSL_E_FILE;
  // Only a view into der, which must stay unchanged until the key has been decoded below.
  std::span<const std::uint8_t> rsa;
  // This label holds the PKCS#1 key directly. The other one wraps it in PKCS#8, so there the inner
  // key has to be taken out first.
  if (pem_block(text, "RSA PRIVATE KEY", der)) {
    rsa = der;
  } else if (pem_block(text, "PRIVATE KEY", der)) {
    const auto inner = zssl::rsa_key_from_pkcs8(der);
    if (!inner) return ZSSL_E_KEY;
    rsa = *inner;
  } else {
    return ZSSL_E_FILE;
  }
  local_block blob;
  // Turns the DER key into the private key blob CryptImportKey accepts; the block is allocated by
  // the decoder and wiped by local_block.
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY,
                             rsa.data(), static_cast<DWORD>(rsa.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob.p, &blob.n))
    return ZSSL_E_KEY;
  unique_prov prov;
  // With CRYPT_VERIFYCONTEXT and no container name the provider keeps its keys in memory and drops
  // them on release.
  if (!::CryptAcquireContextW(prov.put(), nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT))
    return ZSSL_E_SYSTEM;
  unique_cryptkey key;
  // Imported without CRYPT_EXPORTABLE: from here on only the public half can be exported, which is
  // all the comparison with the certificate needs.
  if (!::CryptImportKey(prov.get(), blob.p, blob.n, 0, 0, key.put())) return ZSSL_E_KEY;
  // The key moves before the provider, so a key from an earlier load is destroyed while the
  // provider it belongs to still exists.
  key_ = std::move(key);
  prov_ = std::move(prov);
  return ZSSL_OK;
}

int client::set_identity(const char* identity) {
  if (!identity || !*identity) return ZSSL_E_ARGUMENT;
  // Length -1 makes the count include the terminating zero: "abc" gives 4, and the string is later
  // cut to 3. A result of 0 means the text could not be converted from the ANSI code page.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, identity, -1, nullptr, 0);
  if (n <= 1) return ZSSL_E_ARGUMENT;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, identity, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n) - 1);
  identity_ = std::move(wide);
  return ZSSL_OK;
}

// The key must be the certificate's: compare the public halves, then let the TLS layer
// find the key through the certificate.
int client::tie_key_to_certificate() {
  // Imported into the same provider as the private key, so both public halves are exported in the
  // same blob format and equal bytes mean equal keys.
  unique_cryptkey public_key;
  if (!::CryptImportPublicKeyInfo(prov_.get(), X509_ASN_ENCODING,
                                  &cert_.get()->pCertInfo->SubjectPublicKeyInfo,
                                  public_key.put()))
    return ZSSL_E_KEY;
  std::vector<BYTE> from_cert, from_key;
  if (!export_public(public_key.get(), from_cert) || !export_public(key_.get(), from_key) ||
      from_cert != from_key)
    return ZSSL_E_KEY;
  // The property names the provider and a key slot, not the key handle. prov_ and key_ must
  // therefore stay alive as long as Schannel may use cert_ to sign.
  CERT_KEY_CONTEXT kc{};
  kc.cbSize = sizeof kc;
  kc.hCryptProv = prov_.get();
  kc.dwKeySpec = AT_KEYEXCHANGE;
  // The provider stays ours: the certificate must not release it.
  if (!::CertSetCertificateContextProperty(cert_.get(), CERT_KEY_CONTEXT_PROP_ID,
                                           CERT_STORE_NO_CRYPT_RELEASE_FLAG, &kc))
    return ZSSL_E_SYSTEM;
  return ZSSL_OK;
}

// Makes the TCP connection within its own deadline. On failure it returns with the socket possibly
// still open; connect closes it.
int client::connect_socket(const char* address, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ::htons(static_cast<u_short>(port));
  // Only converts text, so a host name is refused here without any lookup, and before Winsock is
  // started or a socket made.
  if (::InetPtonA(AF_INET, address, &to.sin_addr) != 1) return ZSSL_E_ARGUMENT;
  wsa_ = std::make_unique<wsa_session>();
  if (!wsa_->ok()) return ZSSL_E_SYSTEM;
  socket_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!socket_) return ZSSL_E_SYSTEM;
  // Non-blocking for the connect so it ends in time; every later wait goes through select.
  u_long non_blocking = 1;
  if (::ioctlsocket(socket_.get(), FIONBIO, &non_blocking) != 0) return ZSSL_E_SYSTEM;
  // A non-blocking connect normally answers WSAEWOULDBLOCK, meaning that it has begun; other
  // errors are final.
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK)
    return ZSSL_E_CONNECT;
  if (!wait_socket(socket_.get(), true, deadline(timeout_ms()))) return ZSSL_E_CONNECT;
  // SO_ERROR holds the outcome of the finished attempt, so a socket that became writable counts as
  // connected only when this is 0.
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) !=
          0 || err != 0)
    return ZSSL_E_CONNECT;
  return ZSSL_OK;
}

// Sends all n bytes or fails. The socket is non-blocking, so a full send buffer is met by waiting
// until d passes and trying the same remainder again.
bool client::send_all(const void* data, std::size_t n, const deadline& d) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const int sent = ::send(socket_.get(), p, static_cast<int>(n), 0);
    if (sent > 0) {
      p += sent;
      n -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK && wait_socket(socket_.get(), true, d))
      continue;
    return false;
  }
  return true;
}

// Drives the handshake: server bytes go into Schannel, the tokens it returns go to the server,
// until it reports SEC_E_OK. Then the server's certificate is compared. Needs the key tied to
// cert_ and the socket connected.
int client::negotiate() {
  SCHANNEL_CRED sc{};
  sc.dwVersion = SCHANNEL_CRED_VERSION;
  sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  // Manual validation switches off Schannel's own check of the server certificate, which makes the
  // comparison at the end of this method the deciding one.
  sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  PCCERT_CONTEXT certs[1] = {cert_.get()};
  sc.cCreds = 1;
  sc.paCred = certs;
  TimeStamp expiry;
  if (::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                  SECPKG_CRED_OUTBOUND, nullptr, &sc, nullptr, nullptr,
                                  &cred_.h, &expiry) != SEC_E_OK)
    return ZSSL_E_SYSTEM;
  cred_.valid = true;

  // InitializeSecurityContextW takes the name through a non-const pointer, so it gets a copy. An
  // empty identity is passed as null, and no server name is sent.
  std::wstring target = identity_;
  // One deadline for the whole handshake, so a server that sends a few bytes at a time cannot
  // stretch it.
  const deadline d(timeout_ms());
  std::vector<char> in;  // handshake bytes from the server not yet consumed
  // The first round makes the client's opening message and needs no input, so nothing is read
  // before it.
  bool need_read = false;
  for (;;) {
    if (need_read) {
      if (in.size() >= kMaxHandshakeBytes) return ZSSL_E_HANDSHAKE;
      if (!wait_socket(socket_.get(), false, d)) return ZSSL_E_TIMEOUT;
      char chunk[8192];
      const int got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
      if (got <= 0) return ZSSL_E_HANDSHAKE;  // closed or reset during the negotiation
      in.insert(in.end(), chunk, chunk + got);
    }
    // The empty second buffer is the place where Schannel reports, as SECBUFFER_EXTRA, how many
    // bytes at the end it did not use.
    SecBuffer in_bufs[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_bufs};
    SecBuffer out_buf{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buf};
    DWORD got_flags = 0;
    // The first call passes no context and no input and receives the new handle in ctxt_.h; later
    // calls pass that handle and the received bytes instead.
    const SECURITY_STATUS st = ::InitializeSecurityContextW(
        &cred_.h, ctxt_.valid ? &ctxt_.h : nullptr, target.empty() ? nullptr : target.data(),
        kWanted, 0, 0, ctxt_.valid ? &in_desc : nullptr, 0, ctxt_.valid ? nullptr : &ctxt_.h,
        &out_desc, &got_flags, &expiry);
    // Takes the token before any return below, so it is freed on every path.
    sspi_buffer out_owner;
    out_owner.p = out_buf.pvBuffer;
    if (!ctxt_.valid && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) ctxt_.valid = true;
    if (out_buf.cbBuffer > 0 && out_buf.pvBuffer &&
        (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED) &&
        !send_all(out_buf.pvBuffer, out_buf.cbBuffer, d))
      return ZSSL_E_HANDSHAKE;
    // Part of a TLS record is still missing. Nothing was consumed, so in stays whole and the next
    // read is appended to it.
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      need_read = true;
      continue;
    }
    if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED) return ZSSL_E_HANDSHAKE;
    // Keep what the layer did not consume: the start of the next handshake message.
    if (in_bufs[1].BufferType == SECBUFFER_EXTRA && in_bufs[1].cbBuffer > 0 &&
        in_bufs[1].cbBuffer <= in.size())
      in.erase(in.begin(), in.end() - in_bufs[1].cbBuffer);
    else
      in.clear();
    if (st == SEC_E_OK) break;
    // Left-over bytes may already hold the next message: if 5000 came and 3800 were used, the last
    // 1200 go into the next call without a read. Should they be incomplete, that call asks for
    // more.
    need_read = in.empty();
  }

  PCCERT_CONTEXT raw = nullptr;
  if (::QueryContextAttributesW(&ctxt_.h, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw) != SEC_E_OK ||
      !raw)
    return ZSSL_E_PEER;
  // The returned context is a reference that has to be freed, so it gets an owner before the
  // comparison can return.
  unique_cert remote(raw);
  // Comparing lengths first keeps memcmp within both buffers. An equal certificate alone would
  // prove little, since it is public; the finished handshake is what shows that the server holds
  // its key.
  if (remote.get()->cbCertEncoded != cert_der_.size() ||
      std::memcmp(remote.get()->pbCertEncoded, cert_der_.data(), cert_der_.size()) != 0)
    return ZSSL_E_PEER;
  return ZSSL_OK;
}

// Ends a negotiated session politely, so the server sees a closed session rather than
// a cut connection. Best effort: the socket closes either way.
void client::close_notify() noexcept {
  if (!negotiated_ || !ctxt_.valid || !socket_) return;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc token_desc{SECBUFFER_VERSION, 1, &token};
  // Puts the context into shutdown; the InitializeSecurityContextW call that follows then produces
  // the closing alert to send.
  if (::ApplyControlToken(&ctxt_.h, &token_desc) != SEC_E_OK) return;
  SecBuffer out_buf{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buf};
  DWORD got_flags = 0;
  TimeStamp expiry;
  const SECURITY_STATUS st =
      ::InitializeSecurityContextW(&cred_.h, &ctxt_.h, nullptr, kWanted, 0, 0, nullptr, 0,
                                   &ctxt_.h, &out_desc, &got_flags, &expiry);
  sspi_buffer out_owner;
  out_owner.p = out_buf.pvBuffer;
  // The wait is limited to one second, so a server that no longer reads cannot hold up the
  // destruction of the object for long.
  if ((st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED) && out_buf.pvBuffer && out_buf.cbBuffer)
    send_all(out_buf.pvBuffer, out_buf.cbBuffer, deadline(1000));
}

int client::connect(const char* address, int port) {
  if (!address || !*address || port <= 0 || port > 65535) return ZSSL_E_ARGUMENT;
  // These refusals come before used_ is set, so they do not cost the object its one attempt. An
  // address that is not dotted IPv4 is noticed later, in connect_socket, and does.
  if (used_) return ZSSL_E_STATE;
  if (!cert_ || !key_) return ZSSL_E_NOT_READY;
  used_ = true;
  int rc = tie_key_to_certificate();
  // Each step runs only when the one before succeeded, so rc keeps the first failure.
  if (rc == ZSSL_OK) rc = connect_socket(address, port);
  if (rc == ZSSL_OK) rc = negotiate();
  negotiated_ = rc == ZSSL_OK;
  if (rc != ZSSL_OK) {
    // A failed check leaves nothing open behind it.
    ctxt_.reset();
    socket_.reset();
  }
  return rc;
}

}  // namespace

ZSSLClient* ZSSLFactory::CreateClient(int authMode) {
  if (authMode != 1) return nullptr;
  return new (std::nothrow) client();
}

// The interface's destructor is protected and not virtual, so the object has to be deleted as the
// class it really is.
void ZSSLFactory::Destroy(ZSSLClient* c) {
  // Only objects of this library reach here; no exception can leave the destructors.
  delete static_cast<client*>(c);
}
