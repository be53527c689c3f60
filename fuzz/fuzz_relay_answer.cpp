// The gateway's relay answer, read as it arrives in pieces.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filetransfer/transfer_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string received;
  for (std::size_t i = 0; i < size && received.size() < 255; ++i) {
    received += static_cast<char>(data[i]);
    (void)zncore::filetransfer::relay_answer(received);
  }
  return 0;
}
