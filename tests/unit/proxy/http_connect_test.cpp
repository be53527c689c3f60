// HTTP CONNECT: the request byte for byte, Base64 against the RFC 4648 vectors, and the
// answer reader under every split: it stops exactly at the blank line (tunnelled data that
// arrived with the headers stays with the caller), fails the same way wherever the input is
// cut, and holds to its size bound.
#include <gtest/gtest.h>

#include <string>

#include "proxy/base64.h"
#include "proxy/http_connect.h"
#include "split_util.h"

using namespace zncore::proxy;
using namespace proxy_test;

namespace {

TEST(Base64, EncodesTheStandardVectors) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // High bytes must not sign-extend into the neighbouring sextets.
      {std::string_view("\xFF\xFE\xFD", 3), "//79"},
      {std::string_view("\x00", 1), "AA=="},
      {std::string_view("\x80\x00", 2), "gAA="},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

TEST(HttpConnect, RequestBytes) {
  EXPECT_EQ(http_connect_request("srv.example", 8080),
            "CONNECT srv.example:8080 HTTP/1.1\r\nHost: srv.example:8080\r\n\r\n");
  EXPECT_EQ(http_connect_request("10.1.2.3", 65535, "", "a password without a user is not sent"),
            "CONNECT 10.1.2.3:65535 HTTP/1.1\r\nHost: 10.1.2.3:65535\r\n\r\n");
  EXPECT_EQ(http_connect_request("srv.example", 443, "Aladdin", "open sesame"),
            "CONNECT srv.example:443 HTTP/1.1\r\nHost: srv.example:443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  // An empty password still sends "user:".
  EXPECT_EQ(http_connect_request("h", 1, "user", ""),
            "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n");
}

TEST(HttpConnect, RequestRefusesHostsThatWouldBreakTheRequest) {
  const std::string_view hosts[] = {"", "a b", "a\r\nX-Injected: 1", "a\nb", "a\tb", std::string_view("a\0b", 3),
                                    "a\x7f"};
  for (std::string_view h : hosts) EXPECT_FALSE(http_connect_request(h, 443)) << h;
  EXPECT_FALSE(http_connect_request("h", 0));
}

struct read_result {
  http_connect_error error = http_connect_error::none;
  bool done = false;
  int status = 0;
  std::size_t taken = 0;
};

read_result read(const pieces& in, std::size_t max = kHttpMaxResponseHeaderBytes) {
  http_connect_reader r(max);
  read_result o;
  for (const auto& p : in) {
    const std::size_t n = r.feed(p);
    EXPECT_LE(n, p.size());
    if (r.reading()) {
      EXPECT_EQ(n, p.size()) << "still reading with input left";
    }
    o.taken += n;
    if (!r.reading()) break;
  }
  EXPECT_EQ(o.taken, r.header_bytes());
  o.error = r.error();
  o.done = r.done();
  o.status = r.status_code();
  return o;
}

read_result read_whole(const bytes& in, std::size_t max = kHttpMaxResponseHeaderBytes) {
  return read({std::span<const std::uint8_t>(in)}, max);
}

TEST(HttpConnect, AnySuccessStopsAtTheBlankLineForEverySplit) {
  const struct {
    const char* name;
    std::string_view head;
    int status;
  } cases[] = {
      {"plain 200", "HTTP/1.1 200 Connection established\r\n\r\n", 200},
      {"HTTP/1.0 with headers", "HTTP/1.0 200 OK\r\nProxy-agent: relay/2.1\r\nVia: 1.1 gw\r\n\r\n", 200},
      {"no reason phrase", "HTTP/1.1 204\r\n\r\n", 204},
      {"empty reason phrase", "HTTP/1.1 200 \r\n\r\n", 200},
      {"299", "HTTP/1.1 299 Whatever\r\nX: \r\n\r\n", 299},
      {"bare LF line ends", "HTTP/1.1 200 OK\nServer: x\n\n", 200},
      {"folded header, empty value, high bytes", "HTTP/1.1 200 OK\r\nA: one\r\n\ttwo\r\nB:\r\nC: \xE4\xF6\r\n\r\n",
       200},
  };
  // Tunnelled bytes that look like the end of another header block.
  const bytes tunnel = to_bytes("\r\n\r\nHTTP/1.1 500 x\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes in = cat({to_bytes(c.head), tunnel});
    for_each_split(in, [&](const pieces& p) {
      const read_result o = read(p);
      ASSERT_TRUE(o.done);
      ASSERT_EQ(o.error, http_connect_error::none);
      ASSERT_EQ(o.status, c.status);
      ASSERT_EQ(o.taken, c.head.size());
    });
  }
}

TEST(HttpConnect, FailuresAreTheSameForEverySplit) {
  const struct {
    const char* name;
    std::string_view in;  // up to and including the byte that fails
    http_connect_error error;
    int status;
  } cases[] = {
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\n", http_connect_error::auth_required, 407},
      {"403", "HTTP/1.1 403 Forbidden\r\n", http_connect_error::refused, 403},
      {"502 over bare LF", "HTTP/1.0 502 Bad Gateway\n", http_connect_error::refused, 502},
      {"interim 100", "HTTP/1.1 100 Continue\r\n", http_connect_error::refused, 100},
      {"redirect", "HTTP/1.1 302 Found\r\n", http_connect_error::refused, 302},
      {"code 199", "HTTP/1.1 199 x\r\n", http_connect_error::refused, 199},
      {"two-digit code", "HTTP/1.1 20 OK\r\n", http_connect_error::bad_status_line, 0},
      {"four-digit code", "HTTP/1.1 2000 OK\r\n", http_connect_error::bad_status_line, 0},
      {"code 099", "HTTP/1.1 099 x\r\n", http_connect_error::bad_status_line, 0},
      {"code 600", "HTTP/1.1 600 x\r\n", http_connect_error::bad_status_line, 0},
      {"lower-case protocol", "http/1.1 200 OK\r\n", http_connect_error::bad_status_line, 0},
      {"two spaces", "HTTP/1.1  200 OK\r\n", http_connect_error::bad_status_line, 0},
      {"no minor version", "HTTP/1 200 OK\r\n", http_connect_error::bad_status_line, 0},
      {"not HTTP", "SSH-2.0-server\r\n", http_connect_error::bad_status_line, 0},
      {"empty status line", "\r\n", http_connect_error::bad_status_line, 0},
      {"bare CR in status line", "HTTP/1.1 200 OK\rX", http_connect_error::bad_status_line, 0},
      {"NUL in status line", std::string_view("HTTP/1.1 200 O\0", 15), http_connect_error::bad_status_line, 0},
      {"header without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n", http_connect_error::bad_header, 200},
      {"space before colon", "HTTP/1.1 200 OK\r\nName ", http_connect_error::bad_header, 200},
      {"empty header name", "HTTP/1.1 200 OK\r\n:", http_connect_error::bad_header, 200},
      {"fold before any header", "HTTP/1.1 200 OK\r\n ", http_connect_error::bad_header, 200},
      {"bare CR in header", "HTTP/1.1 200 OK\r\nA: b\rc", http_connect_error::bad_header, 200},
      {"NUL in header value", std::string_view("HTTP/1.1 200 OK\r\nA: \0", 21), http_connect_error::bad_header, 200},
      {"DEL in header value", "HTTP/1.1 200 OK\r\nA: \x7f", http_connect_error::bad_header, 200},
  };
  const bytes trailing = to_bytes("\r\n\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for_each_split(cat({to_bytes(c.in), trailing}), [&](const pieces& p) {
      const read_result o = read(p);
      ASSERT_FALSE(o.done);
      ASSERT_EQ(o.error, c.error);
      ASSERT_EQ(o.status, c.status);
      ASSERT_EQ(o.taken, c.in.size()) << "read past the failing byte";
    });
  }
}

TEST(HttpConnect, IncompleteAnswersKeepReading) {
  const bytes in = to_bytes("HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
  for (std::size_t n = 0; n < in.size(); ++n) {
    const read_result o = read_whole(bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_FALSE(o.done) << n;
    EXPECT_EQ(o.error, http_connect_error::none) << n;
    EXPECT_EQ(o.taken, n);
  }
}

TEST(HttpConnect, HeaderBlockIsBounded) {
  // One long header filling the block to exactly `size` bytes.
  auto block = [](std::size_t size) {
    const std::string head = "HTTP/1.1 200 OK\r\nX: ";
    const std::string tail = "\r\n\r\n";
    return to_bytes(head + std::string(size - head.size() - tail.size(), 'v') + tail);
  };
  const bytes at_bound = block(kHttpMaxResponseHeaderBytes);
  read_result o = read_whole(at_bound);
  EXPECT_TRUE(o.done);
  EXPECT_EQ(o.taken, kHttpMaxResponseHeaderBytes);

  o = read_whole(block(kHttpMaxResponseHeaderBytes + 1));
  EXPECT_EQ(o.error, http_connect_error::header_too_long);
  EXPECT_EQ(o.taken, kHttpMaxResponseHeaderBytes + 1);

  // A status line that never ends, and endless headers, under a small bound fed in pieces.
  const bytes endless_status = to_bytes("HTTP/1.1 200 " + std::string(100, 'x'));
  const bytes endless_headers = to_bytes("HTTP/1.1 200 OK\r\n" + std::string(20, 'A') + ": b\r\n" +
                                         std::string(20, 'B') + ": c\r\n" + std::string(20, 'C') + ": d\r\n");
  for (const bytes& in : {endless_status, endless_headers}) {
    for_each_split(in, [&](const pieces& p) {
      const read_result r = read(p, 64);
      ASSERT_EQ(r.error, http_connect_error::header_too_long);
      ASSERT_EQ(r.taken, 65u);
    });
  }
}

TEST(HttpConnect, NothingIsTakenOnceDecided) {
  http_connect_reader ok;
  const bytes head = to_bytes("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(ok.feed(head), head.size());
  EXPECT_EQ(ok.feed(to_bytes("more")), 0u);
  EXPECT_TRUE(ok.done());

  http_connect_reader refused;
  refused.feed(to_bytes("HTTP/1.1 407 x\r\n"));
  EXPECT_EQ(refused.feed(to_bytes("Proxy-Authenticate: Basic\r\n\r\n")), 0u);
  EXPECT_EQ(refused.error(), http_connect_error::auth_required);
}

}  // namespace
