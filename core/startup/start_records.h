// Internal message encoding of the two start records a second client hands to the running
// browser (and the browser to itself after a shortcut logon):
//   16-bit type, fields in order, 32-bit trailer = number of bytes before it.
// Integers are little-endian in their own width, texts a 32-bit unit count and UTF-16 units,
// flags one byte. The decoders read a block received with WM_COPYDATA: bounded, no length
// trusted, the trailer checked, and nothing may follow the last field.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "buffers/byte_buffer.h"
#include "startup/start_args.h"

namespace zncore {

inline constexpr std::uint16_t kShortcutStartRecordType = 41;
inline constexpr std::uint16_t kWebStartRecordType = 42;
// Initial sizes (and growth steps) of the encoding buffers.
inline constexpr std::size_t kShortcutRecordBufferBytes = 1600;
inline constexpr std::size_t kWebRecordBufferBytes = 4096;
// A command line holds at most 32767 UTF-16 units, so no honest start record comes near this.
inline constexpr std::size_t kMaxStartRecordBytes = 256 * 1024;

byte_buffer encode_shortcut_record(const ShortcutStartRecord& r);
byte_buffer encode_web_record(const WebStartRecord& r);

// The type at the front of a block, when it has at least a type and a trailer.
std::optional<std::uint16_t> start_record_type(std::span<const std::uint8_t> block);
std::optional<ShortcutStartRecord> decode_shortcut_record(std::span<const std::uint8_t> block);
std::optional<WebStartRecord> decode_web_record(std::span<const std::uint8_t> block);

}  // namespace zncore
