// Field encodings of the server records and the two visitors that write and read them.
//
// A record lists its fields once, in wire order, in a static `visit(self, v)`; the writer and
// the reader walk that list. Integers are little-endian; std::string is a text (32-bit byte
// count, bytes in the ANSI code page, no terminator: the UTF-16 conversion happens at the
// Windows boundary); `blob` is "bytes" (same count form, raw); std::vector<T> is a 32-bit
// count and that many entries; the *_to_end types take the rest of the packet.
//
// The reader never trusts a count: before a list grows it checks that the entries can fit in
// the bytes the chain still holds, and it stops at the first overrun. Allocation therefore
// follows the bytes received, never a number from the wire.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "buffers/bucket_stream.h"

namespace zncore::protocol {

using blob = std::vector<std::uint8_t>;

// Everything from here to the end of the packet (file contents, compressed data).
struct rest_bytes {
  blob bytes;
  bool operator==(const rest_bytes&) const = default;
};
// Entries until the end of the packet, no count (texts, blocks, notices).
template <typename T>
struct to_end {
  std::vector<T> items;
  bool operator==(const to_end&) const = default;
};
// A NUL-padded narrow string of exactly N bytes; longer values are cut on writing.
template <std::size_t N>
struct fixed_text {
  std::string value;
  bool operator==(const fixed_text&) const = default;
};

// Bytes in the chain from the head on (an upper bound of what is left to read).
std::size_t chain_bytes(const bucket* head) noexcept;

class field_writer {
 public:
  explicit field_writer(bucket_stream& s) : s_(s) {}
  void operator()(const std::uint8_t& v) { s_.write8(v); }
  void operator()(const std::uint16_t& v) { s_.write16(v); }
  void operator()(const std::int16_t& v) { s_.write16(static_cast<std::uint16_t>(v)); }
  void operator()(const std::uint32_t& v) { s_.write32(v); }
  void operator()(const std::int32_t& v) { s_.write32(static_cast<std::uint32_t>(v)); }
  void operator()(const std::string& v) { s_.write_string(v); }
  void operator()(const blob& v) {
    s_.write32(static_cast<std::uint32_t>(v.size()));
    s_.write_bytes(v.data(), v.size());
  }
  void operator()(const rest_bytes& v) { s_.write_bytes(v.bytes.data(), v.bytes.size()); }
  template <typename T>
  void operator()(const to_end<T>& v) {
    for (const T& e : v.items) (*this)(e);
  }
  template <std::size_t N>
  void operator()(const fixed_text<N>& v) {
    std::uint8_t buf[N] = {};
    for (std::size_t i = 0; i < N && i < v.value.size(); ++i) buf[i] = static_cast<std::uint8_t>(v.value[i]);
    s_.write_bytes(buf, N);
  }
  template <typename T>
  void operator()(const std::vector<T>& v) {
    s_.write32(static_cast<std::uint32_t>(v.size()));
    for (const T& e : v) (*this)(e);
  }
  template <typename T>
    requires requires(const T& t, field_writer& w) { T::visit(t, w); }
  void operator()(const T& entry) {
    T::visit(entry, *this);
  }

  bucket_stream& stream() { return s_; }

 private:
  bucket_stream& s_;
};

// Smallest wire size of a field or entry, for bounding counts.
struct min_size_counter {
  std::size_t n = 0;
  void operator()(const std::uint8_t&) { n += 1; }
  void operator()(const std::uint16_t&) { n += 2; }
  void operator()(const std::int16_t&) { n += 2; }
  void operator()(const std::uint32_t&) { n += 4; }
  void operator()(const std::int32_t&) { n += 4; }
  void operator()(const std::string&) { n += 4; }
  template <typename T>
  void operator()(const std::vector<T>&) {
    n += 4;
  }
  void operator()(const rest_bytes&) {}
  template <typename T>
  void operator()(const to_end<T>&) {}
  template <std::size_t N>
  void operator()(const fixed_text<N>&) {
    n += N;
  }
  template <typename T>
    requires requires(const T& t, min_size_counter& c) { T::visit(t, c); }
  void operator()(const T& entry) {
    T::visit(entry, *this);
  }
};

template <typename T>
std::size_t min_wire_size() {
  min_size_counter c;
  c(T{});
  return c.n;
}

class field_reader {
 public:
  // The stream must be in read mode; the budget starts at the whole chain.
  explicit field_reader(bucket_stream& s) : s_(s), budget_(chain_bytes(s.head())) {}

  bool ok() const noexcept { return ok_ && !s_.overrun(); }
  void fail() noexcept { ok_ = false; }
  bool at_end() const noexcept { return s_.at_end(); }
  // Whether `n` entries of at least `each` bytes can still be in the packet.
  bool fits(std::uint64_t n, std::size_t each) const noexcept {
    return each == 0 ? n == 0 : n <= budget_ / each;
  }

  void operator()(std::uint8_t& v) {
    if (ok()) v = s_.read8(), take(1);
  }
  void operator()(std::uint16_t& v) {
    if (ok()) v = s_.read16(), take(2);
  }
  void operator()(std::int16_t& v) {
    if (ok()) v = static_cast<std::int16_t>(s_.read16()), take(2);
  }
  void operator()(std::uint32_t& v) {
    if (ok()) v = s_.read32(), take(4);
  }
  void operator()(std::int32_t& v) {
    if (ok()) v = static_cast<std::int32_t>(s_.read32()), take(4);
  }
  void operator()(std::string& v) {
    if (!ok()) return;
    v = s_.read_string();
    take(4 + v.size());
  }
  void operator()(blob& v) {
    if (!ok()) return;
    const std::string s = s_.read_string();
    v.assign(s.begin(), s.end());
    take(4 + s.size());
  }
  void operator()(rest_bytes& v);
  template <typename T>
  void operator()(to_end<T>& v) {
    v.items.clear();
    // Every entry takes at least 4 bytes, so the loop ends with the packet.
    while (ok() && !s_.at_end()) {
      T e{};
      (*this)(e);
      if (ok()) v.items.push_back(std::move(e));
    }
  }
  template <std::size_t N>
  void operator()(fixed_text<N>& v) {
    if (!ok()) return;
    char buf[N] = {};
    s_.read_bytes(buf, N);
    take(N);
    std::size_t len = 0;
    while (len < N && buf[len] != '\0') ++len;
    v.value.assign(buf, len);
  }
  template <typename T>
  void operator()(std::vector<T>& v) {
    std::uint32_t n = 0;
    (*this)(n);
    if (!ok()) return;
    if (!fits(n, min_wire_size<T>())) return fail();
    v.clear();
    for (std::uint32_t i = 0; i < n && ok(); ++i) {
      T e{};
      (*this)(e);
      if (ok()) v.push_back(std::move(e));
    }
  }
  template <typename T>
    requires requires(T& t, field_reader& r) { T::visit(t, r); }
  void operator()(T& entry) {
    T::visit(entry, *this);
  }

  bucket_stream& stream() { return s_; }

 private:
  void take(std::size_t n) noexcept { budget_ = n < budget_ ? budget_ - n : 0; }

  bucket_stream& s_;
  std::size_t budget_;
  bool ok_ = true;
};

}  // namespace zncore::protocol
