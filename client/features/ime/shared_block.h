// The client shared-data block "Local\ClntSharedData{...}": four bytes, the flag that tells
// every connector whether the input window's layout is the simplified Chinese one. Made once
// per process by the first input window and kept to the process's end, so a browser made
// anew keeps writing the block its connectors opened. Another client's block is never used.
#pragma once
#include <cstdint>

namespace znclient::ime {

// Creates the block on the first call (logging a failure the way the input window's
// start-up names it); true while this process owns a mapped block.
bool open_shared_block();
// Writes the flag; nothing without a block.
void write_shared_flag(std::uint32_t value);
// The flag as written (0 without a block), for tests.
std::uint32_t shared_flag();

}  // namespace znclient::ime
