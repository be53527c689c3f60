/*
 * Keeps a record in one contiguous block, where cursor_ <= end_ <= capacity_ holds between calls.
 * Writes go through write_bytes(), which grows the block and pushes end_ forward; field reads go
 * through take(), which stops at end_. The first failed read sets failed_, and later reads then
 * yield nothing. read_trailer() works from the back and shortens the readable area.
 */
#include "buffers/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "buffers/znexception.h"

namespace zncore {

namespace {
// Turns std::bad_alloc into znexception, so callers meet one exception type for lack of memory.
std::unique_ptr<std::uint8_t[]> zeroed(std::size_t n) {
  try {
    return std::make_unique<std::uint8_t[]>(n);  // value-initialised: zero-filled
  } catch (const std::bad_alloc&) {
    throw znexception(kAssignsMemoryFails);
  }
}
}  // namespace

// The step is at least 1 because reserve_for() divides by it; a buffer of size 0 can therefore
// still grow.
byte_buffer::byte_buffer(std::size_t size, stream_mode mode)
    : storage_(zeroed(size)), capacity_(size), step_(std::max<std::size_t>(size, 1)), mode_(mode) {}

byte_buffer byte_buffer::copy_of(std::span<const std::uint8_t> block) {
  byte_buffer b(block.size(), stream_mode::read);
  if (!block.empty()) std::memcpy(b.storage_.get(), block.data(), block.size());
  b.end_ = block.size();
  return b;
}

void byte_buffer::reserve_for(std::size_t n) {
  if (n <= capacity_ - cursor_) return;
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // Checked before the addition, which would otherwise wrap to a small need.
  if (n > max - cursor_) throw znexception(kAssignsMemoryFails);
  const std::size_t need = cursor_ + n;
  // Rounds up to whole steps: with step and capacity 100, cursor 90 and n 130, the need is 220, so
  // two steps give 300.
  const std::size_t steps = (need - capacity_ + step_ - 1) / step_;
  if (steps > (max - capacity_) / step_) throw znexception(kAssignsMemoryFails);
  const std::size_t cap = capacity_ + steps * step_;
  // Allocated before any member changes, so a throw leaves the old block and its capacity in
  // place.
  auto bigger = zeroed(cap);
  if (end_ > 0) std::memcpy(bigger.get(), storage_.get(), end_);
  storage_ = std::move(bigger);
  capacity_ = cap;
}

void byte_buffer::write_bytes(const void* p, std::size_t n) {
  // The rewind waits for this write, so the old record stays readable through data() and
  // used_length() until then.
  if (rewind_) {
    cursor_ = end_ = 0;
    rewind_ = false;
  }
  reserve_for(n);
  if (n > 0) std::memcpy(storage_.get() + cursor_, p, n);
  cursor_ += n;
  end_ = std::max(end_, cursor_);
}

void byte_buffer::write8(std::uint8_t v) { write_bytes(&v, 1); }

void byte_buffer::write16(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  write_bytes(b, 2);
}

void byte_buffer::write32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  write_bytes(b, 4);
}

void byte_buffer::write_u16string(std::u16string_view s) {
  // The count is in units, not bytes: two units take 8 bytes in all.
  write32(static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s) write16(static_cast<std::uint16_t>(c));
}

const std::uint8_t* byte_buffer::take(std::size_t n) {
  // Comparing with the bytes left avoids a sum that could wrap. On failure the cursor stays put.
  if (failed_ || n > end_ - cursor_) {
    failed_ = true;
    return nullptr;
  }
  const std::uint8_t* p = storage_.get() + cursor_;
  cursor_ += n;
  return p;
}

bool byte_buffer::read_bytes(void* out, std::size_t n) {
  const std::uint8_t* p = take(n);
  if (!p) return false;
  if (n > 0) std::memcpy(out, p, n);
  return true;
}

std::uint8_t byte_buffer::read8() {
  const std::uint8_t* p = take(1);
  return p ? p[0] : 0;
}

std::uint16_t byte_buffer::read16() {
  const std::uint8_t* p = take(2);
  return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
}

std::uint32_t byte_buffer::read32() {
  const std::uint8_t* p = take(4);
  if (!p) return 0;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::u16string byte_buffer::read_u16string() {
  const std::size_t before = cursor_;
  const std::uint32_t n = read32();
  if (failed_) return {};
  // Doubled in 64 bits, because a count of 0x80000000 would become 0 in 32. On failure the cursor
  // returns to before the count.
  if (static_cast<std::uint64_t>(n) * 2 > end_ - cursor_) {
    // The count promises more than the block holds: nothing is allocated for it.
    cursor_ = before;
    failed_ = true;
    return {};
  }
  std::u16string s(n, u'\0');
  // Cannot fail after the check above, so the pointer is used untested.
  const std::uint8_t* p = take(std::size_t{n} * 2);
  for (std::uint32_t i = 0; i < n; ++i)
    s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return s;
}

std::uint32_t byte_buffer::read_trailer() {
  if (failed_ || end_ - cursor_ < 4) {
    failed_ = true;
    return 0;
  }
  // With 20 bytes in use, bytes 16 to 19 are returned and end_ becomes 16; the cursor does not
  // move.
  end_ -= 4;
  const std::uint8_t* p = storage_.get() + end_;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace zncore
