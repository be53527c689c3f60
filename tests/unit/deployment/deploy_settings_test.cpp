#include "deployment/deploy_settings.h"

#include <gtest/gtest.h>

namespace {
using zncore::deploy::plan_config;
using zncore::deploy::Property;
using zncore::deploy::valid_value;

const std::string kKey = "e1lZLUIaEQcw0BHTTfOtIAv39x5XSRWJ";

TEST(DeploySettings, ValuesTable) {
  struct Case {
    Property p;
    std::string v;
    bool ok;
  } cases[] = {
      {Property::Server, "platform.example.org", true}, {Property::Server, "10.0.0.7", true},
      {Property::Server, "a b", false},                 {Property::Server, "x;y", false},
      {Property::Server, std::string(256, 'a'), false}, {Property::Server, "", false},
      {Property::Port, "1", true},                      {Property::Port, "65535", true},
      {Property::Port, "0", false},                     {Property::Port, "65536", false},
      {Property::Port, "99999999999", false},           {Property::Port, "80a", false},
      {Property::Connection, "0", true},                {Property::Connection, "1", true},
      {Property::Connection, "2", false},               {Property::Language, "2", true},
      {Property::Language, "3", false},                 {Property::Language, "01", false},
      {Property::PlatformKey, kKey, true},              {Property::WebKey, "a b" + kKey.substr(3), true},
      {Property::WebKey, kKey.substr(1), false},        {Property::WebKey, kKey + "x", false},
      {Property::WebKey, " " + kKey.substr(1), false},  {Property::WebKey, kKey.substr(1) + " ", false},
      {Property::WebKey, "\"" + kKey.substr(1), false}, {Property::WebKey, "\t" + kKey.substr(1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_value(c.p, c.v), c.ok) << c.v;
}

TEST(DeploySettings, GivenValuesGoToTheirKeysInOrder) {
  const auto plan = plan_config({"srv.local", "", "1", "", kKey, ""});
  ASSERT_TRUE(plan.ok);
  ASSERT_EQ(plan.writes.size(), 3u);
  EXPECT_STREQ(plan.writes[0].section, "ZNClient");
  EXPECT_STREQ(plan.writes[0].key, "Server");
  EXPECT_EQ(plan.writes[0].value, "srv.local");
  EXPECT_STREQ(plan.writes[1].key, "ConnectionMode");
  EXPECT_STREQ(plan.writes[2].section, "Security");
  EXPECT_STREQ(plan.writes[2].key, "PlatformKey");
}

TEST(DeploySettings, OneBadValueWritesNothingAndKeepsTheKeyOutOfTheMessage) {
  const std::string bad_key = kKey.substr(2);
  const auto plan = plan_config({"srv.local", "36988", "0", "0", kKey, bad_key});
  EXPECT_FALSE(plan.ok);
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_NE(plan.error.find("WEBKEY"), std::string::npos);
  EXPECT_EQ(plan.error.find(bad_key), std::string::npos);
  EXPECT_TRUE(plan_config({}).ok);  // nothing given: nothing to write
}

}  // namespace
