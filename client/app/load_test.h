// Load-test mode ("Debug" = 2, fewer than five arguments): starts shortcut clients for a
// range of test users, closes their browsers after a while, ends them all, and repeats
// until "Test_ToExit" is set. Never runs a browser itself.
#pragma once

namespace znclient {
class CZNClientApp;

void run_load_test(CZNClientApp& app);

}  // namespace znclient
