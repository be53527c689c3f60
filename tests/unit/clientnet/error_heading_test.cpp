// Which heading the error display puts above a text.
#include <gtest/gtest.h>

#include "net/net_session.h"
#include "protocol/logon_results.h"
#include "string_ids.h"

using znclient::net::error_heading;

TEST(ErrorHeading, ByTextFamily) {
  struct Case {
    UINT text, heading;
  } cases[] = {
      {IDS_CONNECT_ERROR_2_REASON, IDS_CONNECT_ERROR_2},  // the generic logon text, numbered apart
      {IDS_CONNECT_ERROR_2_1_REASON, IDS_CONNECT_ERROR_2},
      {IDS_CONNECT_ERROR_2_28_REASON, IDS_CONNECT_ERROR_2},
      {IDS_CONNECT_ERROR_2_50_REASON, IDS_CONNECT_ERROR_2},
      {IDS_STARTUPAPP_ERROR_REASON_1, IDS_STARTUPAPP_ERROR},
      {IDS_STARTUPAPP_ERROR_REASON_4, IDS_STARTUPAPP_ERROR},
      {IDS_STARTUPAPP_ERROR_REASON_15, IDS_STARTUPAPP_ERROR},
      {IDS_PROXY_ERROR_CONNECT_REASON_1, IDS_PROXY_ERROR_CONNECT},
      {IDS_PROXY_ERROR_CONNECT_REASON_3, IDS_PROXY_ERROR_CONNECT},
      {IDS_CONNECT_ERROR_2, 0},  // a heading is not its own text
      {IDS_IKEY_NODRIVER, 0},
      {IDS_VANT_CLIENT_INFORMATION_001, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(error_heading(c.text), c.heading) << c.text;
}

// Every logon result that has a text reaches the error display with a real text id and the
// logon heading; a key the session does not know would show an empty box.
TEST(ErrorHeading, EveryLogonResultTextIsKnown) {
  int with_text = 0;
  for (int result = 0; result <= 255; ++result) {
    for (const auto& info : {zncore::protocol::logon_result(static_cast<std::uint16_t>(result)),
                             zncore::protocol::web_logon_result(static_cast<std::uint16_t>(result))}) {
      if (info.resource_key.empty()) continue;
      ++with_text;
      const UINT id = znclient::net::string_id_of(info.resource_key);
      EXPECT_NE(id, 0u) << result << " " << info.resource_key;
      EXPECT_EQ(error_heading(id), static_cast<UINT>(IDS_CONNECT_ERROR_2)) << result;
    }
  }
  EXPECT_GT(with_text, 20);
}
