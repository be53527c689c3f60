// The client's command line as the start-up reads it: any arguments (UTF-16 units, a zero unit
// ends each one) through the start mode, the shortcut's type and hexadecimal user name, the
// web start's 31 arguments and the load-test address. Nothing reads outside an argument, the
// user name fits the shortcut's area, and a record made from the arguments decodes back to
// what the running browser would be handed.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "startup/start_args.h"
#include "startup/start_records.h"

using namespace zncore;

namespace {

std::span<const std::uint8_t> block_of(const byte_buffer& b) { return {b.data(), b.used_length()}; }

// A deciphering step that fails on some inputs, as a wrong key does.
std::u16string fake_decipher(std::u16string_view cipher) {
  if (cipher.size() % 3 == 0) return {};
  return std::u16string(cipher.rbegin(), cipher.rend());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // first byte: the "Debug" value (0..3) and the two "Temp" ports' choice
  const int debug = data[0] & 3;
  const int port_choice = (data[0] >> 2) & 3;
  ++data;
  --size;

  std::vector<std::u16string> args(1, u"client.exe");
  std::u16string cur;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(unit);
    }
  }
  if (!cur.empty()) args.push_back(std::move(cur));

  const int count = static_cast<int>(args.size());
  const StartDecision d = decide_start_mode(count, debug);
  if (d.mode != EClientStartMode_Normal && d.mode != EClientStartMode_Shortcut && d.mode != EClientStartMode_Web)
    std::abort();
  if (d.load_test && d.mode != EClientStartMode_Normal) std::abort();
  const StartDecision unsplit = decide_start_mode(-1, debug);
  if (unsplit.mode != EClientStartMode_Normal) std::abort();

  for (const std::u16string& a : args) {
    const std::int32_t n = text_to_int(a);
    // the load-test address: twelve digits at least, five dashes
    const std::u16string address = load_test_address(n);
    if (address.size() < 17) std::abort();
  }

  if (d.mode == EClientStartMode_Shortcut) {
    const ShortcutType t = parse_shortcut_type(args[2]);
    ShortcutStartRecord r;
    r.type_code = t.type;
    r.app_name = args[1];
    if (const auto user = user_name_from_hex(args[3])) {
      if (user->size() >= kShortcutUserAreaBytes / 2) std::abort();
      if (user->find(u'\0') != std::u16string::npos) std::abort();
      r.user_name = *user;
    }
    r.password = args[4];
    const byte_buffer b = encode_shortcut_record(r);
    const auto back = decode_shortcut_record(block_of(b));
    if (b.used_length() <= kMaxStartRecordBytes) {
      if (!back) std::abort();
      // the type code travels as 16 bits
      if (back->type_code != static_cast<std::uint16_t>(r.type_code)) std::abort();
      if (back->app_name != r.app_name || back->user_name != r.user_name || back->password != r.password)
        std::abort();
    }
  }

  if (d.mode == EClientStartMode_Web) {
    WebPorts ports;
    const std::int32_t port = text_to_int(args.size() > 4 ? args[4] : std::u16string());
    if (port_choice == 1) ports.gateway = port;
    if (port_choice == 2) ports.core = port;
    const WebStartRecord r = web_record_from_args(args, ports, fake_decipher);
    if (r.color_depth == 0) std::abort();
    if (port_choice == 1 && port != 0 && r.connection_mode != 1) std::abort();
    if (port_choice == 2 && port != 0 && r.connection_mode != 0) std::abort();
    for (std::uint8_t f : r.flags16)
      if (f > 1) std::abort();
    for (std::uint8_t f : r.flags27)
      if (f > 1) std::abort();
    (void)web_record_complete(r);
    (void)web_sso_enabled(args);
    const byte_buffer b = encode_web_record(r);
    if (b.used_length() <= kMaxStartRecordBytes) {
      const auto back = decode_web_record(block_of(b));
      if (!back || !(*back == r)) std::abort();
    }
  }
  return 0;
}
