// ZAgentW's conversions in the simplified Chinese double-byte code page; ctest runs this
// program with the locale that selects it, and a run in another code page fails.
#include <gtest/gtest.h>

#include <string>

#include "AgentLinkApi.h"
#include "ZAgent.h"

namespace {

TEST(ZAgentWCodePage936, ChineseTextRoundTrips) {
  ASSERT_EQ(::GetACP(), 936u);
  struct Case {
    std::wstring wide;
    std::string gbk;
  };
  const Case cases[] = {
      {L"\u4e2d\u6587", "\xd6\xd0\xce\xc4"},
      {L"\u7528\u6237a1",
       "\xd3\xc3\xbb\xa7"
       "a1"},
      {L"\u4f1a\u8bdd", "\xbb\xe1\xbb\xb0"},
  };
  for (const auto& c : cases) {
    std::string narrow;
    EXPECT_EQ(ZAgentW::wstring2string(c.wide, narrow), static_cast<int>(c.gbk.size() + 1));
    EXPECT_EQ(narrow, c.gbk);
    std::wstring back;
    EXPECT_EQ(ZAgentW::string2wstring(narrow, back), static_cast<int>(c.wide.size() + 1));
    EXPECT_EQ(back, c.wide);
  }
}

TEST(ZAgentWCodePage936, SettingsKeepChineseText) {
  ASSERT_EQ(::GetACP(), 936u);
  ZAgentW agent;
  std::wstring root = L"OU=\u7528\u6237", copySite = L"\u4e2d";
  agent.SetLDAPRootSite(root);
  agent.SetFilesCopySite(copySite, 1);
  std::wstring gotRoot, gotSite;
  int port = 0;
  agent.GetLDAPRootSite(gotRoot);
  agent.GetFilesCopySite(gotSite, port);
  EXPECT_EQ(gotRoot, root);
  EXPECT_EQ(gotSite, copySite);
  std::string reset = "CN=Users";
  SetLDAPRootSite(reset);
}

}  // namespace
