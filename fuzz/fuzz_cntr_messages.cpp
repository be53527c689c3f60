// Browser-connector block decoders on any block, as either side receives them with
// WM_COPYDATA: never read outside the block, and whatever decodes encodes back to the fields
// it was read from (the block's leading bytes before its trailer, so no field is skipped or
// invented) and decodes again to the same record. The trailer's value and bytes after the
// last field are not part of a record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "cntrmsg/cntr_messages.h"

using namespace zncore::cntr;

namespace {
template <class R, class D>
void check(const R& r, D decode, std::span<const std::uint8_t> in) {
  const std::optional<block> b = encode(r);
  if (!b || b->size() < kMinBlockBytes || b->size() > in.size()) std::abort();
  const std::size_t fields = b->size() - 4;
  if (std::memcmp(b->data(), in.data(), fields) != 0) std::abort();
  const auto again = decode(std::span<const std::uint8_t>(*b));
  if (!again || !(*again == r)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (auto r = decode_command(in)) check(*r, decode_command, in);
  if (auto r = decode_value(in)) check(*r, decode_value, in);
  if (auto r = decode_focus_message(in)) check(*r, decode_focus_message, in);
  if (auto r = decode_params(in)) check(*r, decode_params, in);
  if (auto r = decode_register(in)) check(*r, decode_register, in);
  if (auto r = decode_status(in)) check(*r, decode_status, in);
  if (auto r = decode_language_report(in)) check(*r, decode_language_report, in);
  if (auto r = decode_app_start(in)) check(*r, decode_app_start, in);
  if (auto r = decode_ime_text(in)) check(*r, decode_ime_text, in);
  return 0;
}
