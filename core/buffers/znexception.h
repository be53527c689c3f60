// The one exception of the packet layer: raised by the streams when memory for a packet or
// message cannot be had ("assigns memory fails"). It carries a static text so that throwing
// it needs no allocation.
#pragma once
#include <exception>

namespace zncore {

inline constexpr const char* kAssignsMemoryFails = "assigns memory fails";

class znexception : public std::exception {
 public:
  explicit znexception(const char* text = kAssignsMemoryFails) noexcept : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

}  // namespace zncore
