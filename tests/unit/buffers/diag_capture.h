// Collects what the core reports while a test runs (single-threaded tests only).
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffers/diag.h"

// Routes reports to a static sink for the lifetime of one object; construction empties the shared
// list of messages and error flags, destruction removes the sink, so two captures must not
// overlap.
class diag_capture {
 public:
  diag_capture() {
    lines().clear();
    zncore::diag::set_sink(&sink);
  }
  ~diag_capture() { zncore::diag::set_sink(nullptr); }
  const std::vector<std::pair<std::string, bool>>& reports() const { return lines(); }

 private:
  static std::vector<std::pair<std::string, bool>>& lines() {
    static std::vector<std::pair<std::string, bool>> v;
    return v;
  }
  static void sink(std::string_view m, bool with_error) { lines().emplace_back(std::string(m), with_error); }
};
