// The logon exchange fed any server packets, as the browser feeds it: the first byte picks the
// start (direct, gateway, web start, a later web start) and the logon way, the second the
// bucket fill; then each packet comes as a control byte, a 16-bit length and its bytes. The
// control byte answers the questions the exchange asks (update, USB key, certificate check),
// and with bit 6 set the target writes the header for one of the four replies itself, so the
// fuzzer works inside the records.
//
// Checked: no read outside a chain; a reply of the command the exchange waits for never leaves
// it waiting (it moves on or fails); a logon success is taken only from a whole record; every
// error shown names its text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/logon_exchange.h"
#include "fuzz_chain.h"

using namespace zncore;
using namespace zncore::protocol;

namespace {

constexpr std::uint16_t kReplies[] = {eCmdSecurityMode, eCmdVersionRep, eCmdLogonRep, eCmdWebLogonRep};

// The state the exchange is in while it waits for this command's reply.
bool awaits(exchange_state s, std::uint16_t command) {
  switch (command) {
    case eCmdSecurityMode: return s == exchange_state::awaiting_security_mode;
    case eCmdVersionRep: return s == exchange_state::awaiting_version_rep;
    case eCmdLogonRep: return s == exchange_state::awaiting_logon_rep;
    case eCmdWebLogonRep: return s == exchange_state::awaiting_web_logon_rep;
    default: return false;
  }
}

template <typename R>
bool decodes_whole(bucket_pool& pool, bucket* head) {
  R r;
  bucket_stream s(pool, head, stream_mode::read);
  return decode_packet(s, r);
}

void check_steps(const std::vector<step>& steps) {
  for (const step& s : steps) {
    if ((s.kind == step_kind::show_error || s.kind == step_kind::ask_update || s.kind == step_kind::warn_relogon) &&
        s.resource_key.empty())
      std::abort();
    if (s.kind == step_kind::mac_changed && s.text.empty()) std::abort();
  }
}

// Answers what the steps ask, from the control byte, and feeds the answers back.
void answer(logon_exchange& x, std::vector<step> steps, std::uint8_t control) {
  for (int round = 0; round < 4 && !steps.empty(); ++round) {
    check_steps(steps);
    std::vector<step> next;
    for (const step& s : steps) {
      std::vector<step> more;
      if (s.kind == step_kind::ask_update) more = x.update_answer(control & 1);
      if (s.kind == step_kind::verify_usb_key) more = x.usb_key_verified(control & 2, (control >> 3) % 4 * 10);
      if (s.kind == step_kind::run_security_check) more = x.security_check_done(control & 4);
      next.insert(next.end(), more.begin(), more.end());
    }
    steps = std::move(next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t start = data[0];
  const std::size_t per_bucket = 1 + data[1] % kBucketDataSize;
  data += 2;
  size -= 2;

  exchange_settings s;
  s.connection = (start & 1) ? connection_kind::gateway : connection_kind::direct;
  s.web_start = start & 2;
  constexpr std::uint16_t ways[] = {0, kLogonWayUsbKey, kLogonWayFingerprint, 2};
  s.logon_way = ways[(start >> 2) & 3];
  s.user_name = "ann";
  s.password = "Secret#1";
  s.mac_address = "00-11-22-33-44-55";
  if (start & 0x10) s.adapter_macs = {"00-11-22-33-44-55", "00-11-22-33-44-66"};
  s.session = (start & 0x20) ? 77 : 0;
  s.encipher = [](std::string_view t) { return std::string(t.rbegin(), t.rend()); };
  logon_exchange x(s);
  if (start & 0x40) {
    // a later web start handed to a browser that logged on before
    exchange_settings again = s;
    again.user_name = "bob";
    x.restart_web(std::move(again));
  }
  answer(x, x.connected(), 0xFF);

  bucket_pool pool;
  fuzzing::for_each_packet(data, size, kReplies, [&](std::uint8_t control, const std::vector<std::uint8_t>& p) {
    bucket* head = fuzzing::chain_of(pool, p.data(), p.size(), per_bucket);
    const auto h = peek_header(pool, head);
    const exchange_state before = x.state();
    std::vector<step> steps = x.received(pool, head);
    const exchange_state after = x.state();
    if (h && awaits(before, h->command) && after == before) std::abort();
    if (after == exchange_state::logged_on && before != exchange_state::logged_on) {
      const bool whole = h && (h->command == eCmdLogonRep ? decodes_whole<LogonRepRecord>(pool, head)
                                                          : decodes_whole<WebLogonRepRecord>(pool, head));
      if (!whole) std::abort();
    }
    release_chain(pool, head);
    answer(x, std::move(steps), control);
    // the connection dropped and came back
    if (control & 0x80) answer(x, x.connected(), control);
  });
  return 0;
}
