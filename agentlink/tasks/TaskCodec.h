// Glue between the task classes' static codecs and the portable payload functions: the core
// hands out an owning block, the task interface a raw array-new pointer and a length.
#pragma once
#include <cstdint>

#include "AgentTypes.h"
#include "agentpayload/payload.h"

namespace znagent {

// The codecs are exported: an allocation failure inside one becomes a 0 result here instead of
// an exception in the calling module.
template <class F>
int NoThrow(F f) {
  try {
    return f();
  } catch (...) {
    return 0;
  }
}

template <class Encode>
int EmitBlock(unsigned char** result, DWORD* length, Encode encode) {
  if (!result || !length) return 0;
  zncore::payload::Block block;
  std::uint32_t size = 0;
  if (!NoThrow([&] { return encode(block, size); })) return 0;
  *result = block.release();
  *length = size;
  return 1;
}

// Result2Struct's common argument check; logs "Result2Struct : Parameter Error".
bool ResultArgsOk(const unsigned char* data, DWORD length, void* out);
// DoTask's common argument check (logs "DoTask : Parameter Error"); clears the outputs.
bool DoTaskArgsOk(unsigned char** result, DWORD* length);

}  // namespace znagent
