// The launch answer (command 35) as the launch gate reads it. A record that ends early keeps
// the fields read so far, and the gate tests its status first: a refusal shows its own
// reason even when the rest is missing, while a status 0 without every field counts as
// incomplete data, so nothing is started from half a record.
#pragma once
#include "protocol/packet.h"

namespace zncore::protocol {

struct start_app_answer {
  StartAppRepRecord record;  // the fields read, the others at their defaults
  bool status_read = false;  // at least the status field was there
  bool whole = false;        // every field was there and nothing followed
};

start_app_answer read_start_app_answer(bucket_pool& pool, bucket* head);

}  // namespace zncore::protocol
