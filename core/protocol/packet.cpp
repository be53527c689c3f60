/*
 * Writes the command and session number of a packet, reads a header back without decoding the
 * rest, and fills the heartbeat and logoff records for build_packet().
 */
#include "protocol/packet.h"

namespace zncore::protocol {

void write_packet_header(bucket_stream& s, std::uint16_t command, std::uint32_t session) {
  s.write16(command);
  s.write32(session);
}

std::optional<packet_header> peek_header(bucket_pool& pool, bucket* head) {
  // Tested before the reads: a chain of 9 bytes gives none, one of 10 just holds the 4 + 2 + 4
  // bytes.
  if (!head || chain_bytes(head) < kPacketHeaderBytes) return std::nullopt;
  bucket_stream s(pool, head, stream_mode::read);
  packet_header h;
  h.length = s.read32();
  h.command = s.read16();
  h.session = s.read32();
  return h;
}

bucket* build_heartbeat(bucket_pool& pool, std::uint32_t session, bool first) {
  HeartbeatRecord r;
  r.session = session;
  r.first = first ? 1 : 0;
  return build_packet(pool, r);
}

bucket* build_logoff(bucket_pool& pool, std::uint32_t session, std::string_view user_name) {
  LogoffRecord r;
  r.session = session;
  r.user_name = std::string(user_name);
  return build_packet(pool, r);
}

}  // namespace zncore::protocol
