// Every server record decoder on any bytes: the first byte picks the record, the second the
// bucket fill (so fields cross bucket boundaries at many offsets), the rest follows a header
// with that record's command. A decode may fail but never read past the chain; what decodes
// must encode and decode again to the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/packet.h"
#include "protocol/start_app_answer.h"
#include "fuzz_chain.h"

using namespace zncore;
using namespace zncore::protocol;

namespace {

using all_records = std::tuple<
    LogonRecord, RefreshAppsRecord, LogonRepRecord, RefreshAppsRepRecord, GetIconRecord, IconFileRecord,
    IconEndRecord, StartAppRecord, StartAppRepRecord, GetOnlineUsersRecord, OnlineUsersRecord, GetFileRecord,
    FileRecord, UpdateDoneRecord, ModifyPwdRecord, ModifyPwdFailRecord, ModifyPwdSuccRecord, WebLogonRecord,
    WebLogonRepRecord, HeartbeatRecord, LogoffRecord, Message113Record, AssistRequestRecord, AssistAnswerRecord,
    Message116Record, Message117Record, Message118Record, Message119Record, Message120Record, Message121Record,
    Message122Record, ConnectorNoticeRecord, GatewayHelloRecord, SecurityModeRecord, ScreenStartRecord,
    ScreenUpdateRecord, GetNoticesRecord, NoticesRecord, ForceLogoffRecord, SendPrintDataRecord, DownPdfRdRecord,
    DownPdfRdListRecord, DownPdfRdFileRecord, DownPdfRdSuccRecord, DownPdfRdFailRecord, PrintStatusRecord,
    DownloadFileRecord, UploadFileRecord, ProxyCallRecord, ProxyCallRepRecord, FingerAuthRecord,
    FingerAuthRepRecord, FingerRegisterRecord, FingerRegisterRepRecord, CountdownCloseRecord, DelFingerRecord,
    DelFingerRepRecord, UploadResultRecord, VersionRecord, VersionRepRecord>;

template <typename R>
void check(const std::uint8_t* body, std::size_t size, std::size_t per_bucket) {
  const R proto;
  std::vector<std::uint8_t> p(10);
  const std::uint32_t len = static_cast<std::uint32_t>(6 + size);
  std::memcpy(p.data(), &len, 4);
  p[4] = static_cast<std::uint8_t>(proto.command);
  p[5] = static_cast<std::uint8_t>(proto.command >> 8);
  p.insert(p.end(), body, body + size);

  bucket_pool pool;
  bucket* head = fuzzing::chain_of(pool, p.data(), p.size(), per_bucket);
  R r;
  bool ok;
  {
    bucket_stream in(pool, head, stream_mode::read);
    ok = decode_packet(in, r);
    if (ok && in.overrun()) std::abort();
  }
  if constexpr (std::is_same_v<R, StartAppRepRecord>) {
    // the launch gate's reader: whole exactly when the record decodes, and then the same record
    const start_app_answer a = read_start_app_answer(pool, head);
    if (a.whole != ok || (ok && !(a.record == r)) || (a.whole && !a.status_read)) std::abort();
  }
  release_chain(pool, head);
  if (ok) {
    bucket* again = build_packet(pool, r);
    R back;
    {
      bucket_stream in(pool, again, stream_mode::read);
      if (!decode_packet(in, back) || !in.at_end()) std::abort();
    }
    if (!(back == r)) std::abort();
    release_chain(pool, again);
  }
  if (pool.handed_out() != 0) std::abort();
}

template <std::size_t... I>
void dispatch(std::size_t which, const std::uint8_t* body, std::size_t size, std::size_t per_bucket,
              std::index_sequence<I...>) {
  ((which == I ? check<std::tuple_element_t<I, all_records>>(body, size, per_bucket) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::size_t n = std::tuple_size_v<all_records>;
  const std::size_t per_bucket = 1 + data[1] % kBucketDataSize;
  dispatch(data[0] % n, data + 2, size - 2, per_bucket, std::make_index_sequence<n>{});
  return 0;
}
