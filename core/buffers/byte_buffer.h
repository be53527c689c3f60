// Growable byte buffer for the internal messages sent with WM_COPYDATA: a record is
// written field by field (16-bit type, fields, 32-bit trailer equal to the bytes before it)
// and read back by the receiver from its own copy of the block.
//
// Writing enlarges the storage by whole growth steps (the initial size). Reading never
// passes the used end: a short read returns zero or an empty string and sets failed(), so
// a decoder checks once after its last field; a string count is checked against the bytes
// left before anything is allocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "buffers/bucket_stream.h"  // stream_mode

namespace zncore {

class byte_buffer {
 public:
  // `size` zero-filled bytes; it is also the growth step (at least 1). Throws znexception
  // when the memory cannot be had.
  explicit byte_buffer(std::size_t size, stream_mode mode = stream_mode::write);
  // Read mode over a copy of a received block: the whole block is the used area.
  static byte_buffer copy_of(std::span<const std::uint8_t> block);

  byte_buffer(byte_buffer&&) noexcept = default;
  byte_buffer& operator=(byte_buffer&&) noexcept = default;

  void write_bytes(const void* p, std::size_t n);
  void write8(std::uint8_t v);
  void write16(std::uint16_t v);
  void write32(std::uint32_t v);
  // 32-bit count of UTF-16 units, then the units.
  void write_u16string(std::u16string_view s);

  std::uint8_t read8();
  std::uint16_t read16();
  std::uint32_t read32();
  std::u16string read_u16string();
  // False (and `out` untouched) unless all `n` bytes are there.
  bool read_bytes(void* out, std::size_t n);
  // The 32-bit value just before the used end; the end moves back by 4.
  std::uint32_t read_trailer();

  bool failed() const noexcept { return failed_; }
  // The next write starts again at the beginning of the storage.
  void set_rewind() noexcept { rewind_ = true; }

  const std::uint8_t* data() const noexcept { return storage_.get(); }
  std::size_t used_length() const noexcept { return cursor_; }
  std::size_t remaining() const noexcept { return end_ - cursor_; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t growth_step() const noexcept { return step_; }
  stream_mode mode() const noexcept { return mode_; }

 private:
  void reserve_for(std::size_t n);
  const std::uint8_t* take(std::size_t n);

  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t step_ = 1;
  std::size_t cursor_ = 0;  // offsets from the start of the storage
  std::size_t end_ = 0;
  stream_mode mode_;
  bool rewind_ = false;
  bool failed_ = false;
};

}  // namespace zncore
