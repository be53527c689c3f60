/*
 * Turns typed records into byte blocks for exchange between processes and reads such blocks back.
 * An encoder starts a buffer with the type, writes its fields in order, and lets the finishing
 * step add the trailer and enforce the size bound. A decoder first has type and size checked, then
 * reads from a copy without its trailer and tests once for failed reads before returning a record.
 * Nothing is kept between calls. The field order is written out separately in each encoder and its
 * decoder, so the two must change together.
 */
#include "cntrmsg/cntr_messages.h"

#include "buffers/byte_buffer.h"

namespace zncore::cntr {

namespace {

// Starts a block of `type` in a buffer of its kind's capacity.
bool has_icon_pair(const std::u16string& exe, const std::u16string& icon) {
  // The encoders and read_icon_pair share this test, so both sides agree on when the pair exists.
  return !exe.empty() && !icon.empty();
}

// The type takes the first two bytes. The caller adds its fields and must give finish the same
// type, since the capacity is looked up again there.
byte_buffer start(std::uint16_t type) {
  byte_buffer b(capacity_of(type));
  b.write16(type);
  return b;
}

// Adds the trailer; nothing when the block outgrew its capacity.
std::optional<block> finish(byte_buffer& b, std::uint16_t type) {
  // The length is taken before the trailer goes in: a block with one 32-bit value stores 6 (2 + 4)
  // and ends up 10 bytes long.
  b.write32(static_cast<std::uint32_t>(b.used_length()));
  // Tested after the trailer is written, so its four bytes count towards the bound that
  // checked_type applies to the whole block. A small block of 1600 bytes thus has room for 1594
  // bytes of fields.
  if (b.used_length() > capacity_of(type)) return std::nullopt;
  return block(b.data(), b.data() + b.used_length());
}

// The count is in bytes, not characters, and no terminator is written.
void write_narrow(byte_buffer& b, const std::string& s) {
  b.write32(static_cast<std::uint32_t>(s.size()));
  b.write_bytes(s.data(), s.size());
}

std::string read_narrow(byte_buffer& in) {
  const std::uint32_t n = in.read32();
  // The count comes from the peer, so it is compared with the bytes left before a string of that
  // size is allocated. A count of 0xffffffff in a short block ends here.
  if (in.failed() || n > in.remaining()) {
    in.read_bytes(nullptr, in.remaining() + 1);  // sets the sticky failure
    return {};
  }
  std::string s(n, '\0');
  if (!in.read_bytes(s.data(), n)) return {};
  return s;
}

// A read buffer over the fields of a block of `type`, the trailer taken off.
std::optional<byte_buffer> open(std::span<const std::uint8_t> b, std::uint16_t type) {
  // An empty result from checked_type also differs from any type, so blocks that are too short or
  // too long are refused here, before copy_of duplicates them.
  if (checked_type(b) != type) return std::nullopt;
  byte_buffer in = byte_buffer::copy_of(b);
  // The type was already checked; this read only moves past it to the first field.
  in.read16();
  // From here on remaining() counts field bytes alone, which read_narrow, read_icon_pair and the
  // language list rely on to find the end.
  in.read_trailer();
  if (in.failed()) return std::nullopt;
  return in;
}

// Whether every field read so far lay inside the block; what follows them is not looked at.
bool complete(const byte_buffer& in) { return !in.failed(); }

// The optional pair of fields 24 and 25 (or 5 and 6 of an application start), last in its
// block and read while bytes remain. It counts only whole and with both texts non-empty, as
// the encoder writes it; anything else leaves both empty and the record stands on its
// mandatory fields. Nothing is read after it, so a failed read here needs no undoing.
void read_icon_pair(byte_buffer& in, std::u16string& exe, std::u16string& icon) {
  if (in.failed() || in.remaining() == 0) return;
  std::u16string e = in.read_u16string();
  std::u16string i = in.read_u16string();
  if (in.failed() || !has_icon_pair(e, i)) return;
  exe = std::move(e);
  icon = std::move(i);
}

}  // namespace

// Encoders and checked_type both take their limit from here, so a new block type needs a case in
// this switch before it can be sent or accepted.
std::size_t capacity_of(std::uint16_t type) {
  switch (type) {
    case kConnectorParams:
    case kAppStart:
      return kParamsBlockBytes;
    case kInputLanguageReport:
    case kPluginImeReport:
    case kPluginImeState:
      return kReportBlockBytes;
    case kSetInputLanguage:
    case kShowInputDialog:
    case kDisconnectSession:
    case kLogoffSession:
    case kShowLangBar:
    case kAddPrinterDriver:
    case kAvoidMisprintSet:
    case kFocusMessage:
    case kConnectorRegister:
    case kConnectorStatus:
    case kImeText:
    case kShowVpMonitor:
      return kSmallBlockBytes;
    default:
      // Zero makes finish and checked_type refuse the type, as even an empty block has 6 bytes.
      return 0;
  }
}

// Used by both encode and decode_command. A type added here also needs a capacity in capacity_of,
// or its blocks are refused.
bool is_command_type(std::uint16_t type) {
  return type == kShowInputDialog || type == kDisconnectSession || type == kLogoffSession ||
         type == kShowLangBar || type == kAddPrinterDriver || type == kShowVpMonitor;
}

bool is_forwarded_type(std::uint16_t type) { return type == kPluginImeReport || type == kPluginImeState; }

bool is_value_type(std::uint16_t type) {
  return type == kSetInputLanguage || type == kAvoidMisprintSet;
}

std::optional<std::uint16_t> checked_type(std::span<const std::uint8_t> b) {
  // This must come before the type is read, as b[0] and b[1] do not exist in an empty block.
  if (b.size() < kMinBlockBytes) return std::nullopt;
  // Low byte first: the bytes 0x24 0x00 give type 36.
  const std::uint16_t type = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  if (b.size() > capacity_of(type)) return std::nullopt;  // also every unknown type
  return type;
}

// --- encoders ---

std::optional<block> encode(const CommandRecord& r) {
  if (!is_command_type(r.type)) return std::nullopt;
  // No fields follow, so the result is the 6-byte minimum: the type and a trailer holding 2.
  byte_buffer b = start(r.type);
  return finish(b, r.type);
}

std::optional<block> encode(const ValueRecord& r) {
  if (!is_value_type(r.type)) return std::nullopt;
  byte_buffer b = start(r.type);
  b.write32(r.value);
  return finish(b, r.type);
}

std::optional<block> encode(const FocusMessageRecord& r) {
  byte_buffer b = start(kFocusMessage);
  b.write32(r.message);
  b.write32(r.wparam);
  b.write32(r.lparam);
  b.write_u16string(r.text);
  b.write16(r.v1);
  b.write16(r.v2);
  b.write16(r.v3);
  return finish(b, kFocusMessage);
}

std::optional<block> encode(const ConnectorParamsRecord& r) {
  byte_buffer b = start(kConnectorParams);
  b.write_u16string(r.platform_user);
  b.write_u16string(r.mac_address);
  b.write16(r.connection_mode);
  b.write_u16string(r.server_address);
  b.write32(r.gateway_port);
  b.write32(r.ts_port);
  b.write_u16string(r.domain);
  b.write_u16string(r.user_name);
  b.write_u16string(r.password);
  b.write8(r.redirect_drives);
  b.write8(r.redirect_ports);
  b.write8(r.redirect_printers);
  b.write32(r.color_depth);
  b.write8(r.user_start);
  b.write_u16string(r.startup_path);
  b.write16(r.app_type);
  b.write_u16string(r.short_name);
  b.write_u16string(r.full_name);
  b.write_u16string(r.inner_server);
  b.write32(r.agent_port);
  // The reader learns from app_type, written earlier, whether these two texts are present. They
  // must depend on that value alone, because start_program follows and would otherwise be read
  // from the wrong place.
  if (r.app_type == kAppApplication) {
    b.write_u16string(r.parameter);
    b.write_u16string(r.working_dir);
  }
  b.write_u16string(r.start_program);
  // The pair has no presence flag; the reader recognises it by the bytes left over. It therefore
  // has to stay last, and a mandatory field added after it would be taken for the pair.
  if (has_icon_pair(r.exe_name, r.icon_name)) {
    b.write_u16string(r.exe_name);
    b.write_u16string(r.icon_name);
  }
  return finish(b, kConnectorParams);
}

std::optional<block> encode(const ConnectorRegisterRecord& r) {
  byte_buffer b = start(kConnectorRegister);
  b.write_u16string(r.identifier);
  b.write32(r.window);
  return finish(b, kConnectorRegister);
}

std::optional<block> encode(const ConnectorStatusRecord& r) {
  byte_buffer b = start(kConnectorStatus);
  // A negative code travels as its two's complement, so -1 is sent as 0xffffffff and decode_status
  // casts it back.
  b.write32(static_cast<std::uint32_t>(r.code));
  return finish(b, kConnectorStatus);
}

std::optional<block> encode(const InputLanguageReportRecord& r) {
  byte_buffer b = start(kInputLanguageReport);
  b.write32(r.window);
  b.write32(r.value);
  b.write8(r.is_list ? 1 : 0);
  if (r.is_list) {
    // No entry count is written; the reader goes on until the bytes before the trailer run out. An
    // entry with a two-unit name takes 4 + 4 + 4 + 1 = 13 bytes.
    for (const InputLanguageEntry& e : r.languages) {
      b.write32(e.language);
      b.write_u16string(e.name);
      b.write8(e.flag);
    }
  } else {
    b.write32(r.active);
  }
  return finish(b, kInputLanguageReport);
}

std::optional<block> encode(const AppStartRecord& r) {
  byte_buffer b = start(kAppStart);
  b.write16(r.app_type);
  // Group applications, desktops and unknown types write no text here, so their block holds only
  // the type value and perhaps the icon pair. decode_app_start has the same branches.
  if (r.app_type == kAppApplication) {
    b.write_u16string(r.full_name);
    b.write_u16string(r.parameter);
    b.write_u16string(r.working_dir);
  } else if (r.app_type == kAppFile || r.app_type == kAppFolder || r.app_type == kAppWebLink) {
    b.write_u16string(r.full_name);
  }
  if (has_icon_pair(r.exe_name, r.icon_name)) {
    b.write_u16string(r.exe_name);
    b.write_u16string(r.icon_name);
  }
  return finish(b, kAppStart);
}

std::optional<block> encode(const ImeTextRecord& r) {
  byte_buffer b = start(kImeText);
  write_narrow(b, r.text);
  return finish(b, kImeText);
}

std::optional<block> encode_forwarded(std::uint16_t type, std::span<const std::uint8_t> fields) {
  // At most 30720 - 6 = 30714 bytes of fields are taken, which leaves room for the type and
  // trailer. The test comes first so that larger input is never copied.
  if (!is_forwarded_type(type) || fields.size() > kReportBlockBytes - kMinBlockBytes) return std::nullopt;
  byte_buffer b = start(type);
  b.write_bytes(fields.data(), fields.size());
  return finish(b, type);
}

// --- decoders ---

std::optional<CommandRecord> decode_command(std::span<const std::uint8_t> b) {
  // This decoder serves several types, so it finds out the type first and then passes it to open,
  // which expects a definite one.
  const std::optional<std::uint16_t> type = checked_type(b);
  if (!type || !is_command_type(*type)) return std::nullopt;
  std::optional<byte_buffer> in = open(b, *type);
  if (!in || !complete(*in)) return std::nullopt;
  return CommandRecord{*type};
}

std::optional<ValueRecord> decode_value(std::span<const std::uint8_t> b) {
  const std::optional<std::uint16_t> type = checked_type(b);
  if (!type || !is_value_type(*type)) return std::nullopt;
  std::optional<byte_buffer> in = open(b, *type);
  if (!in) return std::nullopt;
  ValueRecord r{*type, in->read32()};
  // Until this test passes, the value may come from a read beyond the fields.
  if (!complete(*in)) return std::nullopt;
  return r;
}

std::optional<FocusMessageRecord> decode_focus_message(std::span<const std::uint8_t> b) {
  std::optional<byte_buffer> in = open(b, kFocusMessage);
  if (!in) return std::nullopt;
  FocusMessageRecord r;
  // Single reads are not tested, because a failure is sticky: one call to complete after the last
  // field covers them all, and a partly filled record is dropped.
  r.message = in->read32();
  r.wparam = in->read32();
  r.lparam = in->read32();
  r.text = in->read_u16string();
  r.v1 = in->read16();
  r.v2 = in->read16();
  r.v3 = in->read16();
  if (!complete(*in)) return std::nullopt;
  return r;
}

std::optional<ConnectorParamsRecord> decode_params(std::span<const std::uint8_t> b) {
  std::optional<byte_buffer> in = open(b, kConnectorParams);
  if (!in) return std::nullopt;
  ConnectorParamsRecord r;
  r.platform_user = in->read_u16string();
  r.mac_address = in->read_u16string();
  r.connection_mode = in->read16();
  r.server_address = in->read_u16string();
  r.gateway_port = in->read32();
  r.ts_port = in->read32();
  r.domain = in->read_u16string();
  r.user_name = in->read_u16string();
  r.password = in->read_u16string();
  r.redirect_drives = in->read8();
  r.redirect_ports = in->read8();
  r.redirect_printers = in->read8();
  r.color_depth = in->read32();
  r.user_start = in->read8();
  r.startup_path = in->read_u16string();
  r.app_type = in->read16();
  r.short_name = in->read_u16string();
  r.full_name = in->read_u16string();
  r.inner_server = in->read_u16string();
  r.agent_port = in->read32();
  // Relies on app_type having been read just above. For other types both texts stay empty and
  // start_program comes next.
  if (r.app_type == kAppApplication) {
    r.parameter = in->read_u16string();
    r.working_dir = in->read_u16string();
  }
  r.start_program = in->read_u16string();
  // This has to be tested before the icon pair is read. A broken pair may leave the buffer failed,
  // and testing afterwards would throw away a record whose mandatory fields are good.
  if (!complete(*in)) return std::nullopt;
  read_icon_pair(*in, r.exe_name, r.icon_name);
  return r;
}

std::optional<ConnectorRegisterRecord> decode_register(std::span<const std::uint8_t> b) {
  std::optional<byte_buffer> in = open(b, kConnectorRegister);
  if (!in) return std::nullopt;
  ConnectorRegisterRecord r;
  r.identifier = in->read_u16string();
  r.window = in->read32();
  if (!complete(*in)) return std::nullopt;
  return r;
}

std::optional<ConnectorStatusRecord> decode_status(std::span<const std::uint8_t> b) {
  std::optional<byte_buffer> in = open(b, kConnectorStatus);
  if (!in) return std::nullopt;
  ConnectorStatusRecord r{static_cast<std::int32_t>(in->read32())};
  if (!complete(*in)) return std::nullopt;
  return r;
}

std::optional<InputLanguageReportRecord> decode_language_report(std::span<const std::uint8_t> b) {
  std::optional<byte_buffer> in = open(b, kInputLanguageReport);
  if (!in) return std::nullopt;
  InputLanguageReportRecord r;
  r.window = in->read32();
  r.value = in->read32();
  const std::uint8_t flag = in->read8();
  // The flag decides the layout of the rest, so a value other than 0 or 1 is refused. The failure
  // test comes with it because a flag that could not be read must not choose a branch.
  if (in->failed() || flag > 1) return std::nullopt;
  r.is_list = flag == 1;
  if (!r.is_list) {
    r.active = in->read32();
  } else {
    // Whole entries up to the trailer; each is at least 9 bytes, which bounds the loop. A
    // tail too short for one more entry is left alone, like any byte after the last field.
    // The list is last in its block, so a failed read here needs no undoing.
    while (!in->failed() && in->remaining() > 0) {
      InputLanguageEntry e;
      e.language = in->read32();
      e.name = in->read_u16string();
      e.flag = in->read8();
      // Drops the unfinished entry and keeps the whole ones before it: a 13-byte entry followed by
      // 5 stray bytes gives a list of one. Falling through to complete would reject the whole
      // report instead.
      if (in->failed()) return r;
      r.languages.push_back(std::move(e));
    }
  }
  if (!complete(*in)) return std::nullopt;
  return r;
}

std::optional<AppStartRecord> decode_app_start(std::span<const std::uint8_t> b) {
  std::optional<byte_buffer> in = open(b, kAppStart);
  if (!in) return std::nullopt;
  AppStartRecord r;
  r.app_type = in->read16();
  // An unknown type is not an error: no text is read for it, and bytes that follow are tried as
  // the icon pair.
  if (r.app_type == kAppApplication) {
    r.full_name = in->read_u16string();
    r.parameter = in->read_u16string();
    r.working_dir = in->read_u16string();
  } else if (r.app_type == kAppFile || r.app_type == kAppFolder || r.app_type == kAppWebLink) {
    r.full_name = in->read_u16string();
  }
  // Covers the fields above only; the pair read next may fail without costing the record.
  if (!complete(*in)) return std::nullopt;
  read_icon_pair(*in, r.exe_name, r.icon_name);
  return r;
}

std::optional<ImeTextRecord> decode_ime_text(std::span<const std::uint8_t> b) {
  std::optional<byte_buffer> in = open(b, kImeText);
  if (!in) return std::nullopt;
  ImeTextRecord r{read_narrow(*in)};
  // Tells a damaged text from an empty one, since read_narrow returns an empty string for both.
  if (!complete(*in)) return std::nullopt;
  return r;
}

}  // namespace zncore::cntr
