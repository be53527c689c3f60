// The detail texts of the browser's network failure messages: every code an operation
// reports has a text, any other code has none, and the two fixed texts are the system's.
#include "net/socket_error_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using znclient::net::Op;
using znclient::net::socket_error_text;

namespace {

// One operation with the codes that must have a text; name only labels the trace of a failed
// check.
struct op_case {
  Op op;
  const char* name;
  std::vector<int> codes;
};

// Both ends are included, so range(10035, 10038) yields 10035, 10036, 10037 and 10038.
std::vector<int> range(int first, int last) {
  std::vector<int> v;
  for (int c = first; c <= last; ++c) v.push_back(c);
  return v;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// The expected table, kept apart from the function under test. A code that gains or loses a text
// for one operation must be changed here too, under that operation only: 995, for instance, is
// listed for send and receive but not for connect.
const std::vector<op_case>& cases() {
  static const std::vector<op_case> c = {
      {Op::Connect, "connect",
       join({{10004, 10013, 10014, 10022}, range(10035, 10038), range(10047, 10051),
             {10055, 10056, 10060, 10061, 10065, 10093}})},
      {Op::Send, "send",
       join({{995, 10004, 10013, 10014, 10022}, range(10035, 10038), {10040, 10045}, range(10050, 10055),
             {10057, 10058, 10060, 10065, 10093}})},
      {Op::Receive, "receive",
       join({{995, 10004, 10014, 10022, 10035, 10036, 10038, 10040, 10045, 10050},
             range(10052, 10054), {10057, 10058, 10060, 10093, 10101}})},
  };
  return c;
}

TEST(SocketErrorText, EveryCodeOfAnOperationHasATextAndNoOtherCodeHasOne) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // Every code from 0 to beyond the Winsock range, and a few outside it.
    std::vector<int> probe = range(0, 11100);
    // Negative values and the largest int must fall through to the empty text; -10061 is a listed
    // connect code with its sign turned, so a lookup that dropped the sign would show up here.
    probe.insert(probe.end(), {-1, -10061, 0x7FFFFFFF});
    for (int code : probe) {
      const wchar_t* text = socket_error_text(c.op, code);
      // Must stop the test, because wcslen below may not be given a null pointer. An unknown code
      // is therefore reported as an empty string, not as null.
      ASSERT_NE(text, nullptr) << code;
      const bool listed = std::find(c.codes.begin(), c.codes.end(), code) != c.codes.end();
      // Zero has a text for send only, so it is kept out of the code lists; for connect and
      // receive it must give the empty text.
      const bool gateway = c.op == Op::Send && code == 0;
      if (listed || gateway) {
        // Only asks for more than ten characters; the wording is checked by the tests below.
        EXPECT_GT(std::wcslen(text), 10u) << code;
      } else {
        EXPECT_STREQ(text, L"") << code;
      }
    }
  }
}

TEST(SocketErrorText, FixedTexts) {
  EXPECT_STREQ(znclient::net::kGatewayRefusedText, L"Gateway can not connect to the VANT server!");
  EXPECT_STREQ(socket_error_text(Op::Send, 0), L"Gateway can not connect to the VANT server!");
  EXPECT_STREQ(znclient::net::kOverlappedResultErrorText, L"WSAGetOverlappedResult error!");
}

TEST(SocketErrorText, TextsSayWhatFailedForThatCall) {
  // The same code reads differently where the operations differ.
  EXPECT_STRNE(socket_error_text(Op::Send, 10058), socket_error_text(Op::Receive, 10058));
  // 10035 is listed for both operations, so the difference is between two real texts and not
  // between a text and an empty one.
  EXPECT_STRNE(socket_error_text(Op::Connect, 10035), socket_error_text(Op::Send, 10035));
  EXPECT_NE(std::wstring(socket_error_text(Op::Connect, 10061)).find(L"refused"), std::wstring::npos);
  EXPECT_NE(std::wstring(socket_error_text(Op::Receive, 10054)).find(L"reset"), std::wstring::npos);
}

}  // namespace
