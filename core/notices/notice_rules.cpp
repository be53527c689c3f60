#include "notices/notice_rules.h"

#include "protocol/packet.h"

namespace zncore::notices {

notice_reply read_notices(bucket_pool& pool, bucket* head) {
  notice_reply out;
  protocol::NoticesRecord r;
  bucket_stream s(pool, head, stream_mode::read);
  out.whole = protocol::decode_packet(s, r);
  out.items = std::move(r.notices.items);
  return out;
}

notice_action action_for(bool window_exists, bool list_empty) {
  if (!list_empty) return notice_action::show;
  return window_exists ? notice_action::show_empty : notice_action::keep_hidden;
}

notice_text compose(const std::vector<protocol::notice>& items) {
  notice_text t;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    t.text += it->sender;
    t.text += '(';
    t.text += it->time;
    t.text += ")\r\n";
    t.text += it->text;
    t.text += "\r\n\r\n";
  }
  if (!items.empty()) t.newest_time = items.back().time;
  return t;
}

}  // namespace zncore::notices
