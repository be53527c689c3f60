#include "logondevices/finger_codes.h"

namespace zncore::logondevices {

bool has_code(std::string_view codes, std::string_view code) noexcept {
  if (code.size() != 2) return false;
  for (std::size_t i = 0; i + 2 <= codes.size(); i += 2)
    if (codes.substr(i, 2) == code) return true;
  return false;
}

bool apply_registration(std::string& codes, const std::vector<protocol::finger_result>& results) {
  bool ok = true;
  for (const protocol::finger_result& r : results) {
    if (r.result != 0) codes += r.code;
    else ok = false;
  }
  return ok;
}

std::string deletion_text(const std::array<bool, 10>& checked) {
  std::string text;
  for (std::size_t i = 0; i < kFingerCodes.size(); ++i)
    if (checked[i]) text += kFingerCodes[i];
  return text;
}

}  // namespace zncore::logondevices
