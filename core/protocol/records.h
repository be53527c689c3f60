// One struct per record of the platform server protocol. Each lists its fields once, in wire
// order, in `visit`; the shared base gives every record the common fields (command, session
// number) and the two operations:
//   encode: write mode only; command, session number, fields, then the packet length.
//   decode: read mode only, on a stream that has read the length and the command (see
//           decode_packet); reads the session number and the fields; false when the stream
//           overran or a count cannot fit in the packet. A failed decode leaves the fields
//           read so far.
// Texts stay 8-bit here; the ANSI/UTF-16 conversion belongs to the Windows side.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/commands.h"
#include "protocol/fields.h"

namespace zncore::protocol {

template <typename R, cmd First, cmd... More>
struct record {
  std::uint16_t command = First;
  std::uint32_t session = 0;

  static bool accepts(std::uint16_t c) noexcept { return c == First || ((c == More) || ...); }

  bool encode(bucket_stream& s) const {
    if (s.mode() != stream_mode::write) return false;
    field_writer w(s);
    w(command);
    w(session);
    R::visit(static_cast<const R&>(*this), w);
    s.finish();
    return true;
  }

  bool decode(bucket_stream& s) {
    if (s.mode() != stream_mode::read || s.at_end()) return false;
    field_reader r(s);
    r(session);
    R::visit(static_cast<R&>(*this), r);
    return r.ok();
  }

  bool operator==(const record&) const = default;
};

#define ZN_FIELDS(...)                        \
  template <typename S, typename V>           \
  static void visit([[maybe_unused]] S& r, [[maybe_unused]] V& v) { __VA_ARGS__; }

// ---- records with their own layout ------------------------------------------------------

struct LogonRecord : record<LogonRecord, eCmdLogon> {
  std::uint16_t logon_way = 0;  // 1 USB key, 3 fingerprint device
  std::string user_name;
  std::string password;           // ciphered
  std::string second_credential;  // ciphered extra input of the logon way
  std::string mac_address;        // "00-11-22-33-44-55"
  std::string client_version;
  ZN_FIELDS(v(r.logon_way), v(r.user_name), v(r.password), v(r.second_credential), v(r.mac_address),
            v(r.client_version))
  bool operator==(const LogonRecord&) const = default;
};

struct RefreshAppsRecord : record<RefreshAppsRecord, eCmdRefreshApps> {
  std::string user_name;
  std::string password;  // ciphered
  std::uint16_t logon_way = 0;
  std::string mac_address;
  ZN_FIELDS(v(r.user_name), v(r.password), v(r.logon_way), v(r.mac_address))
  bool operator==(const RefreshAppsRecord&) const = default;
};

inline constexpr std::uint16_t kLogonOk = 0;
inline constexpr std::uint16_t kLogonMustChangePassword = 11;
inline constexpr std::uint16_t kLogonNewSession = 17;

struct LogonRepRecord : record<LogonRepRecord, eCmdLogonRep> {
  std::uint16_t result = 0;
  // result 0
  std::uint8_t flag_a = 0, flag_b = 0, flag_c = 0, flag_d = 0;
  std::uint32_t shared_value = 0;  // kept for the connector launch and the tray
  std::uint32_t idle_limit_ms = 0;
  std::array<std::uint8_t, 3> session_options{};
  std::string display_text;
  blob kept_bytes;
  catalogue apps;
  // result 11: an optional text, then texts up to the end
  to_end<std::string> texts;
  // result 17
  std::uint32_t new_session = 0;
  std::string message;
  // any other result
  std::uint32_t detail_code = 0;

  template <typename S, typename V>
  static void visit(S& r, V& v) {
    v(r.result);
    if (r.result == kLogonOk) {
      v(r.flag_a), v(r.flag_b), v(r.flag_c), v(r.flag_d);
      v(r.shared_value), v(r.idle_limit_ms);
      for (auto& o : r.session_options) v(o);
      v(r.display_text), v(r.kept_bytes);
      visit_catalogue(v, r.apps, catalogue_kind::logon_reply);
    } else if (r.result == kLogonMustChangePassword) {
      v(r.texts);
    } else if (r.result == kLogonNewSession) {
      v(r.new_session), v(r.message);
    } else {
      v(r.detail_code);
    }
  }
  bool operator==(const LogonRepRecord&) const = default;
};

struct RefreshAppsRepRecord : record<RefreshAppsRepRecord, eCmdRefreshAppsRep> {
  std::uint16_t result = 0;
  catalogue apps;  // result 0
  template <typename S, typename V>
  static void visit(S& r, V& v) {
    v(r.result);
    if (r.result == kLogonOk) visit_catalogue(v, r.apps, catalogue_kind::refresh_reply);
  }
  bool operator==(const RefreshAppsRepRecord&) const = default;
};

struct GetIconRecord : record<GetIconRecord, eCmdGetIcon> {
  std::uint8_t kind = 0;  // 0 for the catalogue, 1 for the start of one application
  std::string file_name;
  ZN_FIELDS(v(r.kind), v(r.file_name))
  bool operator==(const GetIconRecord&) const = default;
};

struct IconFileRecord : record<IconFileRecord, eCmdIconFile, eCmdIconFile123> {
  std::string file_name;
  rest_bytes contents;
  ZN_FIELDS(v(r.file_name), v(r.contents))
  bool operator==(const IconFileRecord&) const = default;
};

struct StartAppRecord : record<StartAppRecord, eCmdStartApp> {
  std::string entry_name;
  std::uint16_t mode = 0;  // the entry's kind; a group's application is 0
  std::string user_name;
  std::string password;  // ciphered
  blob mac_address;      // ANSI bytes
  std::uint16_t logon_way = 0;
  std::uint8_t flag = 0;
  ZN_FIELDS(v(r.entry_name), v(r.mode), v(r.user_name), v(r.password), v(r.mac_address), v(r.logon_way),
            v(r.flag))
  bool operator==(const StartAppRecord&) const = default;
};

// Connection parameters; the connector launch names the fields it uses.
struct StartAppRepRecord : record<StartAppRepRecord, eCmdStartAppRep> {
  std::uint16_t result = 0;
  std::string text1;
  std::uint32_t value1 = 0, value2 = 0;
  std::string text2, text3;
  blob data;
  std::string text4;
  std::uint16_t value3 = 0;
  std::string text5;
  std::uint8_t byte1 = 0, byte2 = 0, byte3 = 0;
  std::string text6, text7;
  ZN_FIELDS(v(r.result), v(r.text1), v(r.value1), v(r.value2), v(r.text2), v(r.text3), v(r.data), v(r.text4),
            v(r.value3), v(r.text5), v(r.byte1), v(r.byte2), v(r.byte3), v(r.text6), v(r.text7))
  bool operator==(const StartAppRepRecord&) const = default;
};

struct online_user {
  std::uint32_t number = 0;
  std::string name;
  std::uint8_t flag = 0;
  ZN_FIELDS(v(r.number), v(r.name), v(r.flag))
  bool operator==(const online_user&) const = default;
};

struct OnlineUsersRecord : record<OnlineUsersRecord, eCmdOnlineUsers> {
  std::vector<online_user> users;
  ZN_FIELDS(v(r.users))
  bool operator==(const OnlineUsersRecord&) const = default;
};

struct ModifyPwdRecord : record<ModifyPwdRecord, eCmdModifyPwd> {
  std::string user_name;
  std::string old_password;  // ciphered
  std::string new_password;  // ciphered
  std::uint16_t logon_way = 0;
  std::string mac_address;
  ZN_FIELDS(v(r.user_name), v(r.old_password), v(r.new_password), v(r.logon_way), v(r.mac_address))
  bool operator==(const ModifyPwdRecord&) const = default;
};

struct WebLogonRecord : record<WebLogonRecord, eCmdWebLogon> {
  std::uint16_t logon_way = 0;
  std::string user_name;
  std::string password;  // the web start record's value, not ciphered
  std::string client_version;
  std::string mac_address;
  ZN_FIELDS(v(r.logon_way), v(r.user_name), v(r.password), v(r.client_version), v(r.mac_address))
  bool operator==(const WebLogonRecord&) const = default;
};

// The full layout follows result 0 only; result 17 carries the new session number and a text
// as in eCmdLogonRep; other results end after the result.
struct WebLogonRepRecord : record<WebLogonRepRecord, eCmdWebLogonRep> {
  std::uint16_t result = 0;
  std::uint8_t address_change = 0;
  std::uint32_t value1 = 0, value2 = 0;
  std::string text1;
  std::vector<std::string> adapters;  // counted: more fields follow
  std::uint32_t value3 = 0;
  std::string text2;
  std::uint32_t new_session = 0;  // result 17
  std::string message;            // result 17
  template <typename S, typename V>
  static void visit(S& r, V& v) {
    v(r.result);
    if (r.result == kLogonOk) {
      v(r.address_change), v(r.value1), v(r.value2), v(r.text1), v(r.adapters), v(r.value3), v(r.text2);
    } else if (r.result == kLogonNewSession) {
      v(r.new_session), v(r.message);
    }
  }
  bool operator==(const WebLogonRepRecord&) const = default;
};

struct HeartbeatRecord : record<HeartbeatRecord, eCmdHeartbeat> {
  std::uint32_t first = 0;  // 1 only in the first heartbeat after the network layer started
  ZN_FIELDS(v(r.first))
  bool operator==(const HeartbeatRecord&) const = default;
};

struct LogoffRecord : record<LogoffRecord, eCmdLogoff> {
  std::string user_name;
  ZN_FIELDS(v(r.user_name))
  bool operator==(const LogoffRecord&) const = default;
};

struct Message113Record : record<Message113Record, eCmdMessage113> {
  std::uint32_t value = 0;
  std::string text1, text2;
  ZN_FIELDS(v(r.value), v(r.text1), v(r.text2))
  bool operator==(const Message113Record&) const = default;
};

struct AssistRequestRecord : record<AssistRequestRecord, eCmdAssistRequest> {
  std::uint32_t target = 0;
  std::string user_name;
  std::uint32_t kind = 0;  // 0 new request, 1 withdrawn
  ZN_FIELDS(v(r.target), v(r.user_name), v(r.kind))
  bool operator==(const AssistRequestRecord&) const = default;
};

struct Message117Record : record<Message117Record, eCmdMessage117> {
  std::uint32_t value = 0;
  std::vector<name_flag> entries;
  ZN_FIELDS(v(r.value), v(r.entries))
  bool operator==(const Message117Record&) const = default;
};

struct Message118Record : record<Message118Record, eCmdMessage118> {
  std::uint32_t value = 0;
  std::uint8_t flag = 0;
  std::string text1, text2;
  ZN_FIELDS(v(r.value), v(r.flag), v(r.text1), v(r.text2))
  bool operator==(const Message118Record&) const = default;
};

struct Message119Record : record<Message119Record, eCmdMessage119> {
  std::uint32_t value = 0;
  std::uint8_t flag = 0;
  std::string text;
  ZN_FIELDS(v(r.value), v(r.flag), v(r.text))
  bool operator==(const Message119Record&) const = default;
};

struct ScreenStartRecord : record<ScreenStartRecord, eCmdScreenStart> {
  std::uint32_t target = 0;
  rest_bytes image_header;
  ZN_FIELDS(v(r.target), v(r.image_header))
  bool operator==(const ScreenStartRecord&) const = default;
};

struct ScreenUpdateRecord : record<ScreenUpdateRecord, eCmdScreenUpdate> {
  std::uint32_t target = 0, top = 0, left = 0, width = 0, height = 0;
  rest_bytes pixels;  // one zlib stream
  ZN_FIELDS(v(r.target), v(r.top), v(r.left), v(r.width), v(r.height), v(r.pixels))
  bool operator==(const ScreenUpdateRecord&) const = default;
};

struct notice {
  std::string time, sender, text;
  ZN_FIELDS(v(r.time), v(r.sender), v(r.text))
  bool operator==(const notice&) const = default;
};

struct NoticesRecord : record<NoticesRecord, eCmdNotices> {
  to_end<notice> notices;
  ZN_FIELDS(v(r.notices))
  bool operator==(const NoticesRecord&) const = default;
};

struct SendPrintDataRecord : record<SendPrintDataRecord, eCmdSendPrintData> {
  std::uint32_t paper_mode = 0;
  fixed_text<32> form_name;
  std::int32_t form_width = 0, form_height = 0;
  std::int32_t area_top = 0, area_left = 0, area_bottom = 0, area_right = 0;  // wire order
  std::int16_t paper_size = 0, orientation = 0, copies = 0;
  fixed_text<29> file_name;
  std::uint32_t file_size = 0;
  rest_bytes data;  // one zlib stream
  ZN_FIELDS(v(r.paper_mode), v(r.form_name), v(r.form_width), v(r.form_height), v(r.area_top), v(r.area_left),
            v(r.area_bottom), v(r.area_right), v(r.paper_size), v(r.orientation), v(r.copies), v(r.file_name),
            v(r.file_size), v(r.data))
  bool operator==(const SendPrintDataRecord&) const = default;
};

struct DownPdfRdListRecord : record<DownPdfRdListRecord, eCmdDownPdfRdList> {
  std::uint32_t package_type = 0, language = 0;
  to_end<std::string> file_names;
  ZN_FIELDS(v(r.package_type), v(r.language), v(r.file_names))
  bool operator==(const DownPdfRdListRecord&) const = default;
};

struct DownPdfRdSuccRecord : record<DownPdfRdSuccRecord, eCmdDownPdfRdSucc> {
  std::string file_name;
  std::uint32_t file_size = 0, compressed_len = 0;
  rest_bytes data;
  ZN_FIELDS(v(r.file_name), v(r.file_size), v(r.compressed_len), v(r.data))
  bool operator==(const DownPdfRdSuccRecord&) const = default;
};

struct PrintStatusRecord : record<PrintStatusRecord, eCmdPrintStatus> {
  fixed_text<29> file_name;
  std::uint32_t state = 0;  // 0 started, 1 compressing, 2 transferring
  ZN_FIELDS(v(r.file_name), v(r.state))
  bool operator==(const PrintStatusRecord&) const = default;
};

struct ProxyCallRecord : record<ProxyCallRecord, eCmdProxyCall> {
  std::uint32_t request = 0;
  std::string library, argument;
  to_end<blob> blocks;
  ZN_FIELDS(v(r.request), v(r.library), v(r.argument), v(r.blocks))
  bool operator==(const ProxyCallRecord&) const = default;
};

struct ProxyCallRepRecord : record<ProxyCallRepRecord, eCmdProxyCallRep> {
  std::uint32_t request = 0;
  to_end<blob> blocks;
  ZN_FIELDS(v(r.request), v(r.blocks))
  bool operator==(const ProxyCallRepRecord&) const = default;
};

// One sample of a fingerprint registration, as the device library returned it; the client
// passes it on unread.
struct finger_sample {
  std::string a;
  std::uint32_t b = 0;
  std::string c;
  ZN_FIELDS(v(r.a), v(r.b), v(r.c))
  bool operator==(const finger_sample&) const = default;
};

// The user name, then the samples to the end (no count).
struct FingerRegisterRecord : record<FingerRegisterRecord, eCmdFingerRegister> {
  std::string user_name;
  to_end<finger_sample> samples;
  ZN_FIELDS(v(r.user_name), v(r.samples))
  bool operator==(const FingerRegisterRecord&) const = default;
};

// Per finger: its code, then the result (non-zero registered). The code comes first because
// the registration appends each accepted code as it reads the records in order.
struct finger_result {
  std::string code;
  std::uint32_t result = 0;
  ZN_FIELDS(v(r.code), v(r.result))
  bool operator==(const finger_result&) const = default;
};

struct FingerRegisterRepRecord : record<FingerRegisterRepRecord, eCmdFingerRegisterRep> {
  to_end<finger_result> results;
  ZN_FIELDS(v(r.results))
  bool operator==(const FingerRegisterRepRecord&) const = default;
};

// The list of texts is counted, as in eCmdWebLogonRep, where more fields follow it.
struct VersionRepRecord : record<VersionRepRecord, eCmdVersionRep> {
  std::uint32_t address_change = 0;
  std::uint8_t update = 0;
  std::string update_text;
  std::vector<std::string> adapters;
  ZN_FIELDS(v(r.address_change), v(r.update), v(r.update_text), v(r.adapters))
  bool operator==(const VersionRepRecord&) const = default;
};

// ---- records that share a layout --------------------------------------------------------

template <cmd C, cmd... More>
struct empty_record : record<empty_record<C, More...>, C, More...> {
  ZN_FIELDS()
  bool operator==(const empty_record&) const = default;
};

template <cmd C>
struct value_record : record<value_record<C>, C> {
  std::uint32_t value = 0;
  ZN_FIELDS(v(r.value))
  bool operator==(const value_record&) const = default;
};

template <cmd C>
struct pair_record : record<pair_record<C>, C> {
  std::uint32_t first = 0, second = 0;
  ZN_FIELDS(v(r.first), v(r.second))
  bool operator==(const pair_record&) const = default;
};

template <cmd C>
struct text_record : record<text_record<C>, C> {
  std::string text;
  ZN_FIELDS(v(r.text))
  bool operator==(const text_record&) const = default;
};

template <cmd C>
struct text_blob_record : record<text_blob_record<C>, C> {
  std::string text;
  blob data;
  ZN_FIELDS(v(r.text), v(r.data))
  bool operator==(const text_blob_record&) const = default;
};

template <cmd C>
struct value_blob_record : record<value_blob_record<C>, C> {
  std::uint32_t value = 0;
  blob data;
  ZN_FIELDS(v(r.value), v(r.data))
  bool operator==(const value_blob_record&) const = default;
};

template <cmd C>
struct file_record : record<file_record<C>, C> {
  std::string file_name;
  rest_bytes contents;
  ZN_FIELDS(v(r.file_name), v(r.contents))
  bool operator==(const file_record&) const = default;
};

template <cmd C>
struct file_task_record : record<file_task_record<C>, C> {
  std::uint32_t task_id = 0;
  std::string agent_host;  // dotted IPv4
  std::uint32_t agent_port = 0;
  std::string path;  // a trailing "\" marks a folder
  ZN_FIELDS(v(r.task_id), v(r.agent_host), v(r.agent_port), v(r.path))
  bool operator==(const file_task_record&) const = default;
};

// Forwarded as it came; the connector handling reads it.
template <cmd C>
struct opaque_record : record<opaque_record<C>, C> {
  rest_bytes body;
  ZN_FIELDS(v(r.body))
  bool operator==(const opaque_record&) const = default;
};

using IconEndRecord = empty_record<eCmdIconEnd>;
using GetOnlineUsersRecord = empty_record<eCmdGetOnlineUsers>;
using GetFileRecord = text_record<eCmdGetFile>;
using FileRecord = file_record<eCmdFile>;
using UpdateDoneRecord = empty_record<eCmdUpdateDone>;
using ModifyPwdFailRecord = empty_record<eCmdModifyPwdFail>;
using ModifyPwdSuccRecord = empty_record<eCmdModifyPwdSucc>;
using AssistAnswerRecord = pair_record<eCmdAssistAnswer>;  // peer id; 2 accepted, 1 refused
using Message116Record = pair_record<eCmdMessage116>;
using Message120Record = value_record<eCmdMessage120>;
using Message121Record = value_record<eCmdMessage121>;
using Message122Record = value_record<eCmdMessage122>;
using ConnectorNoticeRecord = opaque_record<eCmdConnectorNotice>;
using GatewayHelloRecord = empty_record<eCmdGatewayHello>;
using SecurityModeRecord = value_record<eCmdSecurityMode>;  // non-zero: run the certificate check
using GetNoticesRecord = text_record<eCmdGetNotices>;
using ForceLogoffRecord = empty_record<eCmdForceLogoff, eCmdForceLogoff160>;
using DownPdfRdRecord = pair_record<eCmdDownPdfRd>;
using DownPdfRdFileRecord = text_record<eCmdDownPdfRdFile>;
using DownPdfRdFailRecord = text_record<eCmdDownPdfRdFail>;
using DownloadFileRecord = file_task_record<eCmdDownloadFile>;
using UploadFileRecord = file_task_record<eCmdUploadFile>;
using FingerAuthRecord = text_blob_record<eCmdFingerAuth>;
using FingerAuthRepRecord = value_record<eCmdFingerAuthRep>;
using CountdownCloseRecord = text_record<eCmdCountdownClose>;
using DelFingerRecord = text_blob_record<eCmdDelFinger>;
using DelFingerRepRecord = value_blob_record<eCmdDelFingerRep>;
using UploadResultRecord = pair_record<eCmdUploadResult>;  // task id; 1 success, 0 failure
using VersionRecord = text_record<eCmdVersion>;

#undef ZN_FIELDS

}  // namespace zncore::protocol
