// What the browser does with the result of eCmdLogonRep and eCmdWebLogonRep: a resource key
// for the logon error display, the password change, or nothing.
#pragma once
#include <cstdint>
#include <string_view>

namespace zncore::protocol {

enum class logon_action {
  logged_on,        // result 0
  show_text,        // show `resource_key` on the logon error display
  change_password,  // result 11
  new_session,      // result 17: take the new session number, then show `resource_key`
  nothing,          // no text: the logon dialog stage ends without a message
};

struct logon_result_info {
  logon_action action = logon_action::nothing;
  std::string_view resource_key;  // "IDS_..." or empty
  // Result 4 logs its detail code with this format.
  std::string_view log_format;
};

inline constexpr std::string_view kLogonDatabaseExceptionLog = "Logon fails, data-base exception[error code:%d].";

logon_result_info logon_result(std::uint16_t result);
// Web logon: only results 3, 4 and 27 to 30 show a text; 11 and 17 as for the logon reply.
logon_result_info web_logon_result(std::uint16_t result);

}  // namespace zncore::protocol
