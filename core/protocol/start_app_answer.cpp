#include "protocol/start_app_answer.h"

namespace zncore::protocol {

start_app_answer read_start_app_answer(bucket_pool& pool, bucket* head) {
  start_app_answer a;
  if (!head) return a;
  {
    bucket_stream s(pool, head, stream_mode::read);
    a.whole = decode_packet(s, a.record);
  }
  if (a.whole) {
    a.status_read = true;
    return a;
  }
  // Short: usable only when the length field agrees with the chain and the status is in it.
  const std::size_t total = chain_bytes(head);
  const auto h = peek_header(pool, head);
  a.status_read = h && h->command == eCmdStartAppRep && total >= 4 && h->length == total - 4 &&
                  total >= kPacketHeaderBytes + 2;
  if (!a.status_read) a.record = StartAppRepRecord{};
  return a;
}

}  // namespace zncore::protocol
