// The registered finger codes: a registration result extends them in order, a failed record
// only marks the outcome, the deletion text follows the boxes' order, and a server text is
// read in pairs from its start.
#include <gtest/gtest.h>

#include "logondevices/finger_codes.h"

using namespace zncore::logondevices;
using zncore::protocol::finger_result;

TEST(FingerCodes, RegistrationAppendsAcceptedCodesAndReportsAnyFailure) {
  struct row {
    std::string before;
    std::vector<finger_result> results;
    std::string after;
    bool ok;
  };
  const row rows[] = {
      {"", {}, "", true},                              // nothing registered is no failure
      {"R2", {{"L1", 1}, {"L3", 0}}, "R2L1", false},   // a menu registration, one finger refused
      {"", {{"L1", 0}, {"L2", 0}}, "", false},         // every record failed at logon
      {"", {{"R5", 7}, {"L4", 1}}, "R5L4", true},      // any non-zero result registers
  };
  for (const row& r : rows) {
    std::string codes = r.before;
    EXPECT_EQ(apply_registration(codes, r.results), r.ok) << r.before;
    EXPECT_EQ(codes, r.after) << r.before;
  }
}

TEST(FingerCodes, CodesAreReadInPairsFromTheStart) {
  EXPECT_TRUE(has_code("L2R1", "L2"));
  EXPECT_TRUE(has_code("L2R1", "R1"));
  EXPECT_FALSE(has_code("L2R1", "L1"));
  EXPECT_FALSE(has_code("L2R1", "2R"));  // across two codes
  EXPECT_FALSE(has_code("1L2", "L2"));   // an odd text is not shifted
  EXPECT_FALSE(has_code("L2R", "R"));    // a code is always two characters
  EXPECT_FALSE(has_code("", "L1"));
}

TEST(FingerCodes, DeletionTextFollowsTheBoxOrder) {
  std::array<bool, 10> checked{};
  EXPECT_EQ(deletion_text(checked), "");
  checked[5] = true;  // R1
  checked[1] = true;  // L2
  checked[9] = true;  // R5
  EXPECT_EQ(deletion_text(checked), "L2R1R5");
}
