// The notices the server keeps for the user (130): the reply read to its end, and what the
// notice window shows of it. Texts stay in the client's ANSI code page here; the window side
// converts the finished text once.
#pragma once
#include <string>
#include <vector>

#include "buffers/bucket_stream.h"
#include "protocol/records.h"

namespace zncore::notices {

struct notice_reply {
  std::vector<protocol::notice> items;  // in the order the server sent them
  bool whole = false;                   // false: the packet ended inside a record
};

// Reads command 130 from its chain; the records before a cut-short one are kept.
notice_reply read_notices(bucket_pool& pool, bucket* head);

// What the reply does with the notice window.
enum class notice_action {
  keep_hidden,  // the first reply is empty and no window exists: make it, show nothing
  show_empty,   // an empty list otherwise: the "no new notices" text
  show,
};
notice_action action_for(bool window_exists, bool list_empty);

// The window's text, newest last-sent record first: sender "(" time ")" CRLF, text, CRLF
// CRLF for each. `newest_time` is the time of the last record sent, the one to store.
struct notice_text {
  std::string text;
  std::string newest_time;
};
notice_text compose(const std::vector<protocol::notice>& items);

}  // namespace zncore::notices
