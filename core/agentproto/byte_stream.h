// ByteStream: the growable buffer that builds a task request and the file-stream records, and
// reads those records back. Words go in host byte order; callers convert where the format
// wants network order. Reads never pass the used size and move the read position only when
// they succeed.
#pragma once
#include <cstdint>
#include <string>

// Thrown only by the constructor when its first buffer cannot be had.
class ZStreamException {
 public:
  explicit ZStreamException(const char* text) : m_text(text) {}
  const char* What() const { return m_text; }

 private:
  const char* m_text;
};

class ByteStream {
 public:
  // Capacity and step below 10 are raised to 10.
  ByteStream(int capacity = 1024, int step = 1024);
  ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Each returns 1, or 0 when the buffer cannot grow (nothing is written then).
  int PutDWORD(std::uint32_t value);
  int PutBytes(const void* data, int length);
  // 32-bit length + 1, then the characters and a NUL.
  int PutString(const char* text);

  int GetDWORD(std::uint32_t& value);
  // Fails unless the whole string lies inside the used bytes and ends with its NUL.
  int GetString(std::string& text);

  const unsigned char* GetBuffer() const { return m_pBase; }
  int GetSize() const { return m_nUsed; }
  int GetCapacity() const { return m_nCapacity; }
  int GetReadPos() const { return m_nRead; }
  // Forgets the contents, keeps the buffer.
  void Reset() { m_nRead = m_nWrite = m_nUsed = 0; }

 private:
  int Reserve(std::int64_t more);

  unsigned char* m_pBase;
  int m_nRead;
  int m_nWrite;
  int m_nUsed;
  int m_nCapacity;
  int m_nStep;
};
