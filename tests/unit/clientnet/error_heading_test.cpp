// Which heading the error display puts above a text.
#include <gtest/gtest.h>

#include "net/net_session.h"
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
