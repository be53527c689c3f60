// The registered finger codes the browser keeps for a fingerprint logon, without a window:
// a narrow text of two-character codes ("L1".."L5" left hand, "R1".."R5" right hand, in any
// order). The server sets it, registrations extend it, deletions replace it.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"

namespace zncore::logondevices {

// The ten codes in the order of the deletion dialog's boxes (L1..L5, then R1..R5).
inline constexpr std::array<std::string_view, 10> kFingerCodes = {"L1", "L2", "L3", "L4", "L5",
                                                                    "R1", "R2", "R3", "R4", "R5"};

// Whether `code` is one of the two-character codes of `codes`. The text comes from the
// server: it is read in pairs from its start, so "1L2" holds neither "L2" nor "1L".
bool has_code(std::string_view codes, std::string_view code) noexcept;

// A registration result (149) applied in order: every record with a non-zero result appends
// its code; a zero result makes the outcome a failure. An empty list is a success.
bool apply_registration(std::string& codes, const std::vector<protocol::finger_result>& results);

// The codes of the checked boxes (in kFingerCodes order) as the deletion request's text.
std::string deletion_text(const std::array<bool, 10>& checked);

}  // namespace zncore::logondevices
