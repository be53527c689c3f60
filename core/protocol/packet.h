// Packet header (32-bit length of the rest, 16-bit command, 32-bit session number) and the
// helpers that put records into chains and take them out again.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "buffers/bucket_stream.h"
#include "protocol/records.h"

namespace zncore::protocol {

inline constexpr std::size_t kPacketHeaderBytes = 10;

struct packet_header {
  std::uint32_t length = 0;  // bytes after the length field
  std::uint16_t command = 0;
  std::uint32_t session = 0;
  bool operator==(const packet_header&) const = default;
};

// Starts a packet in a write-mode stream: command and session number after the reserved length.
void write_packet_header(bucket_stream& s, std::uint16_t command, std::uint32_t session);
// Reads the header of a received chain without consuming it; none when the chain is shorter
// than a header.
std::optional<packet_header> peek_header(bucket_pool& pool, bucket* head);

// The dispatcher's order: length and command, then the record reads the session number and
// its fields. The stream must stand at the head of the chain. False when the length field
// disagrees with the chain (the receive path delivers exactly one packet per chain, so the
// "end of the packet" of the trailing fields is the end of the chain) or when the command is
// not one the record serves.
template <typename R>
bool decode_packet(bucket_stream& s, R& r) {
  if (s.mode() != stream_mode::read) return false;
  const std::size_t total = chain_bytes(s.head());
  const std::uint32_t length = s.read32();
  const std::uint16_t c = s.read16();
  if (s.overrun() || total < 4 || length != total - 4 || !R::accepts(c)) return false;
  r.command = c;
  return r.decode(s);
}

// A new chain from the pool holding the encoded record; throws znexception when the pool is
// exhausted (the chain taken so far goes back first).
template <typename R>
bucket* build_packet(bucket_pool& pool, const R& r) {
  bucket_stream s(pool, nullptr, stream_mode::write);
  try {
    r.encode(s);
  } catch (...) {
    release_chain(pool, s.head());
    throw;
  }
  return s.head();
}

// eCmdHeartbeat: `first` is true only for the first heartbeat after the network layer started.
bucket* build_heartbeat(bucket_pool& pool, std::uint32_t session, bool first);
// eCmdLogoff, the last packet of a session.
bucket* build_logoff(bucket_pool& pool, std::uint32_t session, std::string_view user_name);

}  // namespace zncore::protocol
