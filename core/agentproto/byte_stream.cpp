// Growth follows capacity + step * (floor((used + n - capacity) / step) + 1), computed in 64
// bits and refused past INT32_MAX, so a length from outside can never wrap the arithmetic.
#include "agentproto/byte_stream.h"

#include <cstring>
#include <new>

namespace {
constexpr int kMinSize = 10;
constexpr std::int64_t kMaxSize = 0x7fffffff;
}  // namespace

ByteStream::ByteStream(int capacity, int step)
    : m_pBase(nullptr),
      m_nRead(0),
      m_nWrite(0),
      m_nUsed(0),
      m_nCapacity(capacity < kMinSize ? kMinSize : capacity),
      m_nStep(step < kMinSize ? kMinSize : step) {
  // The nothrow form lets a failed allocation surface as ZStreamException instead of
  // std::bad_alloc.
  m_pBase = new (std::nothrow) unsigned char[m_nCapacity];
  if (!m_pBase) throw ZStreamException("new failed!");
}

ByteStream::~ByteStream() { delete[] m_pBase; }

int ByteStream::Reserve(std::int64_t more) {
  if (more < 0) return 0;
  // Counting from m_nUsed also covers a write at m_nWrite, because the two move together: writes
  // only append, and Reset clears both.
  std::int64_t need = std::int64_t{m_nUsed} + more;
  if (need <= m_nCapacity) return 1;
  // With capacity and step 1024, a need of 1030 gives 2048; a need of exactly 2048 gives 3072,
  // since the + 1 adds a whole step even on a multiple.
  std::int64_t grown =
      m_nCapacity + std::int64_t{m_nStep} * ((need - m_nCapacity) / m_nStep + 1);
  if (grown > kMaxSize) return 0;
  // The old buffer is released only after the copy, so a refused allocation leaves contents and
  // positions intact.
  auto* bigger = new (std::nothrow) unsigned char[static_cast<std::size_t>(grown)];
  if (!bigger) return 0;
  if (m_nUsed) std::memcpy(bigger, m_pBase, static_cast<std::size_t>(m_nUsed));
  delete[] m_pBase;
  m_pBase = bigger;
  m_nCapacity = static_cast<int>(grown);
  return 1;
}

int ByteStream::PutBytes(const void* data, int length) {
  if (length < 0 || (length > 0 && !data)) return 0;
  if (!Reserve(length)) return 0;
  if (length) std::memcpy(m_pBase + m_nWrite, data, static_cast<std::size_t>(length));
  m_nWrite += length;
  if (m_nWrite > m_nUsed) m_nUsed = m_nWrite;
  return 1;
}

int ByteStream::PutDWORD(std::uint32_t value) { return PutBytes(&value, 4); }

int ByteStream::PutString(const char* text) {
  if (!text) return 0;
  std::size_t n = std::strlen(text);
  if (n + 1 + 4 > static_cast<std::size_t>(kMaxSize)) return 0;
  // Room for both parts is taken at once, so neither PutBytes below can fail and leave a count
  // without its text. "abc" takes 8 bytes: the count 4, three characters and the NUL.
  if (!Reserve(static_cast<std::int64_t>(n) + 5)) return 0;
  std::uint32_t counted = static_cast<std::uint32_t>(n + 1);
  PutBytes(&counted, 4);
  return PutBytes(text, static_cast<int>(n + 1));
}

int ByteStream::GetDWORD(std::uint32_t& value) {
  if (m_nUsed - m_nRead < 4) return 0;
  std::memcpy(&value, m_pBase + m_nRead, 4);
  m_nRead += 4;
  return 1;
}

int ByteStream::GetString(std::string& text) {
  if (m_nUsed - m_nRead < 4) return 0;
  std::uint32_t counted;
  std::memcpy(&counted, m_pBase + m_nRead, 4);
  std::int64_t left = std::int64_t{m_nUsed} - m_nRead - 4;
  // The count includes the NUL, so 0 is malformed. The comparison runs in 64 bits, where
  // 0xFFFFFFFF stays a large positive number.
  if (counted < 1 || counted > left) return 0;
  const unsigned char* p = m_pBase + m_nRead + 4;
  if (p[counted - 1] != '\0') return 0;
  // Taken as a C string: an embedded NUL ends it, as it would for any file API.
  text.assign(reinterpret_cast<const char*>(p));
  // Skips the full counted length even when an embedded NUL shortened the text, so the next read
  // starts at the next record.
  m_nRead += 4 + static_cast<int>(counted);
  return 1;
}
