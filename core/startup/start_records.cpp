/*
 * Turns the two start records into flat byte blocks and back. Each encoder writes the type, then
 * the fields in a fixed order, and closes with the trailer; each decoder has the envelope checked
 * first, reads the same fields in the same order, and yields a record only if the block is used up
 * exactly. No field carries a tag, so a change to one side's order or widths must be made on the
 * other too.
 */
#include "startup/start_records.h"

namespace zncore {

namespace {

// The length is taken before the write, so the trailer counts the type and fields but not itself.
// A shortcut record with three empty texts has 2 + 2 + 3 * 4 = 16 bytes, trailer 16, block size
// 20.
void finish(byte_buffer& b) { b.write32(static_cast<std::uint32_t>(b.used_length())); }

// Reads the type and takes the trailer off; empty unless both are sound.
std::optional<byte_buffer> open_record(std::span<const std::uint8_t> block, std::uint16_t type) {
  // Six bytes are the type plus the trailer; this minimum also keeps the subtraction of 4 below
  // from wrapping. The upper bound is tested before the block is copied.
  if (block.size() < 6 || block.size() > kMaxStartRecordBytes) return std::nullopt;
  byte_buffer in = byte_buffer::copy_of(block);
  const std::uint16_t t = in.read16();
  const std::uint32_t trailer = in.read_trailer();
  if (in.failed() || t != type || trailer != block.size() - 4) return std::nullopt;
  return in;
}

// Fields are read without a check after each one, so a decoder must call this before it returns
// its record.
bool complete(const byte_buffer& in) { return !in.failed() && in.remaining() == 0; }

}  // namespace

byte_buffer encode_shortcut_record(const ShortcutStartRecord& r) {
  byte_buffer b(kShortcutRecordBufferBytes);
  b.write16(kShortcutStartRecordType);
  b.write16(static_cast<std::uint16_t>(r.type_code));
  b.write_u16string(r.app_name);
  b.write_u16string(r.user_name);
  b.write_u16string(r.password);
  finish(b);
  return b;
}

byte_buffer encode_web_record(const WebStartRecord& r) {
  byte_buffer b(kWebRecordBufferBytes);
  b.write16(kWebStartRecordType);
  b.write_u16string(r.server);
  b.write32(r.port);
  b.write16(r.connection_mode);
  b.write16(r.mode2);
  b.write32(r.color_depth);
  b.write_u16string(r.user);
  b.write_u16string(r.password);
  b.write_u16string(r.app_value);
  b.write32(r.number11);
  b.write32(r.number12);
  b.write_u16string(r.text13);
  b.write_u16string(r.text14);
  b.write_u16string(r.system_password);
  for (std::uint8_t f : r.flags16) b.write8(f);
  b.write_u16string(r.app_text);
  b.write16(r.number20);
  // No count is written: the array sizes fix how many texts and flags the decoder reads.
  for (const std::u16string& t : r.texts21) b.write_u16string(t);
  for (std::uint8_t f : r.flags27) b.write8(f);
  b.write_u16string(r.mac_address);
  finish(b);
  return b;
}

std::optional<std::uint16_t> start_record_type(std::span<const std::uint8_t> block) {
  if (block.size() < 6) return std::nullopt;
  // Low byte first: 42, 0 gives 42. The trailer is not checked here, only when decoding.
  return static_cast<std::uint16_t>(block[0] | (block[1] << 8));
}

std::optional<ShortcutStartRecord> decode_shortcut_record(std::span<const std::uint8_t> block) {
  std::optional<byte_buffer> in = open_record(block, kShortcutStartRecordType);
  if (!in) return std::nullopt;
  ShortcutStartRecord r;
  r.type_code = in->read16();
  r.app_name = in->read_u16string();
  r.user_name = in->read_u16string();
  r.password = in->read_u16string();
  if (!complete(*in)) return std::nullopt;
  return r;
}

std::optional<WebStartRecord> decode_web_record(std::span<const std::uint8_t> block) {
  std::optional<byte_buffer> in = open_record(block, kWebStartRecordType);
  if (!in) return std::nullopt;
  WebStartRecord r;
  r.server = in->read_u16string();
  r.port = in->read32();
  r.connection_mode = in->read16();
  r.mode2 = in->read16();
  r.color_depth = in->read32();
  r.user = in->read_u16string();
  r.password = in->read_u16string();
  r.app_value = in->read_u16string();
  r.number11 = in->read32();
  r.number12 = in->read32();
  r.text13 = in->read_u16string();
  r.text14 = in->read_u16string();
  r.system_password = in->read_u16string();
  for (std::uint8_t& f : r.flags16) f = in->read8();
  r.app_text = in->read_u16string();
  r.number20 = in->read16();
  for (std::u16string& t : r.texts21) t = in->read_u16string();
  for (std::uint8_t& f : r.flags27) f = in->read8();
  r.mac_address = in->read_u16string();
  if (!complete(*in)) return std::nullopt;
  return r;
}

}  // namespace zncore
