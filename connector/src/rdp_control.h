// The Remote Desktop control in the connector's dialog: created by its class id, driven only
// through automation by dispatch identifier, its events handed to the dialog. The password
// goes to the control as its clear-text password property and nowhere else.
#pragma once
#include "win/axhost/ax_host.h"

#include <functional>
#include <string>

#include "rdpsession/session_rules.h"

namespace znconnector {

class RdpControl {
 public:
  using event_fn = std::function<void(std::int32_t id, std::int32_t argument)>;

  // Creates the control covering `rect` of `dialog`; false (logged) when it cannot be made.
  bool Create(HWND dialog, const RECT& rect, event_fn events);
  bool created() const noexcept { return created_; }
  void Move(const RECT& rect) { host_.move(rect); }
  // Sets the properties in their order and connects. False when the connect call failed.
  bool Connect(zncore::rdp::SessionPlan plan);
  HWND window() const { return host_.window(); }
  void Destroy();

 private:
  znwin::ax_host host_;
  bool created_ = false;
};

}  // namespace znconnector
