// Browser-connector block decoders on any block, as either side receives them with
// WM_COPYDATA: never read outside the block, and whatever decodes encodes back to the same
// bytes (so no field is skipped or invented).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "cntrmsg/cntr_messages.h"

using namespace zncore::cntr;

namespace {
void check(const std::optional<block>& b, std::span<const std::uint8_t> in) {
  if (!b || b->size() != in.size() || std::memcmp(b->data(), in.data(), in.size()) != 0)
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (auto r = decode_command(in)) check(encode(*r), in);
  if (auto r = decode_value(in)) check(encode(*r), in);
  if (auto r = decode_focus_message(in)) check(encode(*r), in);
  if (auto r = decode_params(in)) check(encode(*r), in);
  if (auto r = decode_register(in)) check(encode(*r), in);
  if (auto r = decode_status(in)) check(encode(*r), in);
  if (auto r = decode_language_report(in)) check(encode(*r), in);
  if (auto r = decode_app_start(in)) check(encode(*r), in);
  if (auto r = decode_ime_text(in)) check(encode(*r), in);
  return 0;
}
