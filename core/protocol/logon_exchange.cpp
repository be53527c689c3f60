/*
 * A state machine that turns connection events, server replies and the answers of user and devices
 * into lists of steps for the caller to run in order. connected() opens the web logon, gateway
 * hello or version path, and the handlers return an empty list when the current state does not
 * expect their input, so a late or repeated reply does nothing. Received chains enter through
 * received(), which decodes them and calls the handler of their command. The paths share state_
 * and session_; the latter is stamped on each record before it is sent.
 */
#include "protocol/logon_exchange.h"

#include <string>

#include "buffers/diag.h"

namespace zncore::protocol {

namespace {

step send_step(outgoing packet) {
  step s;
  s.kind = step_kind::send;
  s.packet = std::move(packet);
  return s;
}

// `resource_key` is only a view, so the key must outlive the step; the callers pass string
// literals or entries of the static result table.
step simple(step_kind kind, std::string_view key = {}) {
  step s;
  s.kind = kind;
  s.resource_key = key;
  return s;
}

template <typename R>
void stamp(R& r, std::uint32_t session) {
  r.session = session;
}

}  // namespace

bucket* build_packet(bucket_pool& pool, const outgoing& packet) {
  return std::visit(
      [&pool](const auto& r) -> bucket* {
        // The inner call picks the template of packet.h, an exact match for a record, so it does
        // not recurse into this overload. An empty variant has nothing to encode and gives a null
        // chain.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
          return nullptr;
        else
          return build_packet(pool, r);
      },
      packet);
}

std::vector<step> logon_exchange::connected() {
  // Any other state, even one in the middle of an exchange, starts over: a direct reconnection in
  // awaiting_logon_rep sends the version again.
  if (state_ == exchange_state::logged_on || state_ == exchange_state::exiting) return {};
  std::vector<step> out;
  if (s_.web_start) {
    if (logged_on_once_) out.push_back(simple(step_kind::warn_relogon, "IDS_VANT_CLIENT_INFORMATION_001"));
    WebLogonRecord r;
    stamp(r, session_);
    r.logon_way = s_.logon_way;
    r.user_name = s_.user_name;
    r.password = s_.password;
    r.client_version = s_.logon_version;
    r.mac_address = s_.mac_address;
    out.push_back(send_step(std::move(r)));
    state_ = exchange_state::awaiting_web_logon_rep;
  } else if (s_.connection == connection_kind::gateway) {
    GatewayHelloRecord r;
    stamp(r, session_);
    out.push_back(send_step(r));
    state_ = exchange_state::awaiting_security_mode;
  } else {
    VersionRecord r;
    stamp(r, session_);
    r.text = s_.version;
    out.push_back(send_step(std::move(r)));
    state_ = exchange_state::awaiting_version_rep;
  }
  return out;
}

std::vector<step> logon_exchange::security_mode(const SecurityModeRecord& r) {
  if (state_ != exchange_state::awaiting_security_mode) return {};
  if (r.value != 0) {
    state_ = exchange_state::awaiting_security_check;
    return {simple(step_kind::run_security_check)};
  }
  // Value 0 needs no check. The state is still awaiting_security_mode here, which is why
  // security_check_done() accepts that state too.
  return security_check_done(true);
}

std::vector<step> logon_exchange::security_check_done(bool ok) {
  if (state_ != exchange_state::awaiting_security_check && state_ != exchange_state::awaiting_security_mode)
    return {};
  if (!ok) return fail("IDS_CONNECT_ERROR_2_27_REASON");
  VersionRecord v;
  stamp(v, session_);
  v.text = s_.version;
  state_ = exchange_state::awaiting_version_rep;
  std::vector<step> out;
  out.push_back(send_step(std::move(v)));
  return out;
}

// Switches to the first listed adapter that differs from the address in use, then stops. With A in
// use and the list A, B, C it picks B; an empty list, or one holding only A, changes nothing and
// adds no step. The report comes before the assignment because it prints the old address.
void logon_exchange::apply_mac_rule(std::string_view log_prefix, std::vector<step>& out) {
  for (const std::string& mac : s_.adapter_macs) {
    if (mac == s_.mac_address) continue;
    diag::report(std::string(log_prefix) + "|vpn enabled|old mac:" + s_.mac_address + "; new mac:" + mac);
    s_.mac_address = mac;
    step st = simple(step_kind::mac_changed);
    st.text = mac;
    out.push_back(std::move(st));
    return;
  }
}

std::vector<step> logon_exchange::version_rep(const VersionRepRecord& r) {
  if (state_ != exchange_state::awaiting_version_rep) return {};
  std::vector<step> out;
  // Runs before send_logon() so that the logon record already carries the new address.
  if (r.address_change != 0) apply_mac_rule("OnTaskRecvd", out);
  if (r.update != 0) {
    state_ = exchange_state::awaiting_update_answer;
    out.push_back(simple(step_kind::ask_update, "IDS_VANT_CLIENT_QUESTION_009"));
    return out;
  }
  for (step& st : send_logon()) out.push_back(std::move(st));
  return out;
}

std::vector<step> logon_exchange::update_answer(bool yes) {
  if (state_ != exchange_state::awaiting_update_answer) return {};
  if (!yes) {
    state_ = exchange_state::exiting;
    return {simple(step_kind::logoff_and_exit)};
  }
  state_ = exchange_state::updating;
  GetFileRecord g;
  stamp(g, session_);
  g.text = s_.updater_file;
  std::vector<step> out;
  out.push_back(simple(step_kind::prepare_updater));
  out.push_back(send_step(std::move(g)));
  return out;
}

std::vector<step> logon_exchange::send_logon() {
  // Passed twice for a USB key logon: the first call only asks for the check and moves to
  // awaiting_usb_key; the second, from usb_key_verified(), finds that state and builds the record.
  // Without the state test the check would be requested again after each success.
  if (s_.logon_way == kLogonWayUsbKey && state_ != exchange_state::awaiting_usb_key) {
    state_ = exchange_state::awaiting_usb_key;
    return {simple(step_kind::verify_usb_key)};
  }
  LogonRecord r;
  stamp(r, session_);
  r.logon_way = s_.logon_way;
  r.user_name = s_.user_name;
  // Calling an empty std::function throws, so without a cipher both credentials go out as empty
  // strings, not as plain text.
  r.password = s_.encipher ? s_.encipher(s_.password) : std::string();
  r.second_credential = s_.encipher ? s_.encipher(s_.second_credential) : std::string();
  r.mac_address = s_.mac_address;
  r.client_version = s_.logon_version;
  state_ = exchange_state::awaiting_logon_rep;
  std::vector<step> out;
  out.push_back(send_step(std::move(r)));
  return out;
}

std::vector<step> logon_exchange::usb_key_verified(bool ok, int answer) {
  if (state_ != exchange_state::awaiting_usb_key) return {};
  if (ok) return send_logon();
  switch (answer) {
    case 10: return fail("IDS_IKEY_LOADUKLIBERR");
    case 20: return fail("IDS_IKEY_NODRIVER");
    case 30: return fail("IDS_IKEY_NOCOMPONENTS");
    default: return fail("IDS_IKEY_VALIDATEFAILED");
  }
}

// The failed state makes the handlers ignore further replies, while connected() can still begin a
// new exchange from it.
std::vector<step> logon_exchange::fail(std::string_view key) {
  state_ = exchange_state::failed;
  // Even without a text the browser must leave the logon stage: nothing else would end it.
  if (key.empty()) return {simple(step_kind::end_logon)};
  return {simple(step_kind::show_error, key)};
}

std::vector<step> logon_exchange::logon_rep(const LogonRepRecord& r) {
  if (state_ != exchange_state::awaiting_logon_rep) return {};
  const logon_result_info info = logon_result(r.result);
  switch (info.action) {
    case logon_action::logged_on:
      session_ = r.session;
      state_ = exchange_state::logged_on;
      logged_on_once_ = true;
      return {simple(step_kind::logged_on)};
    case logon_action::change_password:
      state_ = exchange_state::failed;
      return {simple(step_kind::change_password)};
    case logon_action::new_session:
      // Stored before the failure is reported, so that the next connected() stamps its records
      // with the moved session number.
      session_ = r.new_session;
      return fail(info.resource_key);
    case logon_action::show_text:
      if (!info.log_format.empty())
        diag::report("Logon fails, data-base exception[error code:" + std::to_string(r.detail_code) + "].");
      return fail(info.resource_key);
    case logon_action::nothing:
      break;
  }
  return fail({});
}

std::vector<step> logon_exchange::web_logon_rep(const WebLogonRepRecord& r) {
  if (state_ != exchange_state::awaiting_web_logon_rep) return {};
  const logon_result_info info = web_logon_result(r.result);
  switch (info.action) {
    case logon_action::logged_on: {
      session_ = r.session;
      state_ = exchange_state::logged_on;
      logged_on_once_ = true;
      std::vector<step> out;
      if (r.address_change != 0) apply_mac_rule("process_web_logon_rep", out);
      out.push_back(simple(step_kind::web_logged_on));
      return out;
    }
    case logon_action::change_password:
      state_ = exchange_state::failed;
      return {simple(step_kind::change_password)};
    case logon_action::new_session:
      session_ = r.new_session;
      return fail(info.resource_key);
    case logon_action::show_text:
      return fail(info.resource_key);
    case logon_action::nothing:
      break;
  }
  return fail({});
}

// Resets to idle because connected() yields nothing in logged_on. The session number inside
// `settings` does not reach session_, which is copied from the settings in the constructor only.
void logon_exchange::restart_web(exchange_settings settings) {
  s_ = std::move(settings);
  s_.web_start = true;
  state_ = exchange_state::idle;
}

namespace {

// How much of a server reply arrived. A reply that ends early keeps the values read so far
// (unread fields keep their defaults) and is still handled when the fields that decide what
// happens next were read; a logon success without its whole record is not: its facts and
// catalogue would be half there.
enum class reply_fit { whole, short_usable, unusable };

// `deciding` is the number of body bytes after the session number that the handler needs:
// the result field, or the version reply's two flags.
template <typename R>
reply_fit decode_reply(bucket_pool& pool, bucket* head, R& r, std::size_t deciding) {
  bool ok;
  {
    bucket_stream s(pool, head, stream_mode::read);
    ok = decode_packet(s, r);
  }
  if (ok) return reply_fit::whole;
  const std::size_t total = chain_bytes(head);
  // When `h` is set the chain holds at least 10 bytes, so total - 4 cannot wrap around.
  const auto h = peek_header(pool, head);
  // A length field that disagrees with the chain: nothing was read.
  if (!h || h->length != total - 4) return reply_fit::unusable;
  // With 2 deciding bytes a chain of 12 is usable and one of 11 is not. A list count too large for
  // the packet also fails the decoding and is judged by the same length test.
  return total >= kPacketHeaderBytes + deciding ? reply_fit::short_usable : reply_fit::unusable;
}

template <typename R>
bool is_success(const R& r) {
  if constexpr (requires { r.result; })
    return r.result == kLogonOk;
  else
    return false;
}

}  // namespace

std::vector<step> logon_exchange::received(bucket_pool& pool, bucket* head) {
  const auto h = peek_header(pool, head);
  if (!h) return {};
  // `rec` arrives as a default record that selects the type and then receives the fields. Only an
  // unusable reply needs the state test here, since the handlers do their own: a broken stray
  // reply must not turn logged_on into failed.
  auto feed = [&](auto rec, auto handler, exchange_state awaiting, std::size_t deciding) -> std::vector<step> {
    const reply_fit fit = decode_reply(pool, head, rec, deciding);
    if (fit == reply_fit::whole) return (this->*handler)(rec);
    diag::report("OnTaskRecvd|decode fails|command:" + std::to_string(h->command));
    // A logon reply cut right after result 9 still shows its text; one cut after result 0 goes on
    // to the failure below.
    if (fit == reply_fit::short_usable && !is_success(rec)) return (this->*handler)(rec);
    // Unusable: the logon cannot go on, and waiting for another reply would wait forever.
    if (state_ != awaiting) return {};
    return fail("IDS_CONNECT_ERROR_2_REASON");
  };
  switch (h->command) {
    case eCmdSecurityMode:
      return feed(SecurityModeRecord{}, &logon_exchange::security_mode, exchange_state::awaiting_security_mode, 4);
    case eCmdVersionRep:
      return feed(VersionRepRecord{}, &logon_exchange::version_rep, exchange_state::awaiting_version_rep, 5);
    case eCmdLogonRep:
      return feed(LogonRepRecord{}, &logon_exchange::logon_rep, exchange_state::awaiting_logon_rep, 2);
    case eCmdWebLogonRep:
      return feed(WebLogonRepRecord{}, &logon_exchange::web_logon_rep, exchange_state::awaiting_web_logon_rep, 2);
    default: return {};
  }
}

}  // namespace zncore::protocol
