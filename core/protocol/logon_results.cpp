/*
 * Translates the result number of a logon reply into an action and, where there is one, the
 * resource key of its text. Web results pass a filter first: the accepted ones share the mapping
 * of the plain logon, the others come back as `nothing`.
 */
#include "protocol/logon_results.h"

#include <utility>

namespace zncore::protocol {

namespace {

// The gaps matter: 0 and 11 are handled before the lookup, while 2, 5, 13, 15, 16 and numbers
// above 31 find no key and end up as `nothing`.
constexpr std::pair<std::uint16_t, std::string_view> kTexts[] = {
    {1, "IDS_CONNECT_ERROR_2_REASON"},     {3, "IDS_CONNECT_ERROR_2_1_REASON"},
    {4, "IDS_CONNECT_ERROR_2_10_REASON"},  {6, "IDS_CONNECT_ERROR_2_12_REASON"},
    {7, "IDS_CONNECT_ERROR_2_13_REASON"},  {8, "IDS_CONNECT_ERROR_2_14_REASON"},
    {9, "IDS_CONNECT_ERROR_2_2_REASON"},   {10, "IDS_CONNECT_ERROR_2_15_REASON"},
    {12, "IDS_CONNECT_ERROR_2_16_REASON"}, {14, "IDS_CONNECT_ERROR_2_18_REASON"},
    {17, "IDS_CONNECT_ERROR_2_26_REASON"}, {18, "IDS_CONNECT_ERROR_2_19_REASON"},
    {19, "IDS_CONNECT_ERROR_2_20_REASON"}, {20, "IDS_CONNECT_ERROR_2_21_REASON"},
    {21, "IDS_CONNECT_ERROR_2_22_REASON"}, {22, "IDS_CONNECT_ERROR_2_23_REASON"},
    {23, "IDS_CONNECT_ERROR_2_24_REASON"}, {24, "IDS_CONNECT_ERROR_2_25_REASON"},
    {25, "IDS_CONNECT_ERROR_2_29_REASON"}, {26, "IDS_CONNECT_ERROR_2_30_REASON"},
    {27, "IDS_CONNECT_ERROR_2_40_REASON"}, {28, "IDS_CONNECT_ERROR_2_41_REASON"},
    {29, "IDS_CONNECT_ERROR_2_42_REASON"}, {30, "IDS_CONNECT_ERROR_2_43_REASON"},
    {31, "IDS_CONNECT_ERROR_2_50_REASON"},
};

std::string_view text_of(std::uint16_t result) {
  for (const auto& [r, key] : kTexts)
    if (r == result) return key;
  return {};
}

}  // namespace

logon_result_info logon_result(std::uint16_t result) {
  logon_result_info info;
  if (result == 0) {
    info.action = logon_action::logged_on;
    return info;
  }
  if (result == 11) {
    info.action = logon_action::change_password;
    return info;
  }
  info.resource_key = text_of(result);
  // 17 is tested first because it has a text as well; treated as show_text, its new session number
  // would not be taken over.
  info.action = result == 17 ? logon_action::new_session
                             : (info.resource_key.empty() ? logon_action::nothing : logon_action::show_text);
  if (result == 4) info.log_format = kLogonDatabaseExceptionLog;
  return info;
}

logon_result_info web_logon_result(std::uint16_t result) {
  switch (result) {
    case 0:
    case 3:
    case 4:
    case 11:
    case 17:
    case 27:
    case 28:
    case 29:
    case 30:
      return logon_result(result);
    // Result 9, for example, has a text in the table, yet gives `nothing` for a web logon.
    default:
      return {};
  }
}

}  // namespace zncore::protocol
