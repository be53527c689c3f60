// What the input method needs of the browser: its window (the sender connectors check), the
// connector windows it tracks, the current one, whether the user is logged on, and its way
// of sending a record to a connector. All of it is called on the UI thread.
#pragma once
#include "cntrmsg/cntr_messages.h"
#include "win/handles/handles.h"

#include <optional>
#include <vector>

namespace znclient::ime {

class ime_host {
 public:
  virtual HWND browser_window() const = 0;
  // The connector window of the application in front; null when there is none.
  virtual HWND current_connector() const = 0;
  virtual std::vector<HWND> connector_windows() const = 0;
  virtual bool logged_on() const = 0;
  virtual bool send_to_connector(HWND connector, const std::optional<zncore::cntr::block>& block, const char* what) = 0;

 protected:
  ~ime_host() = default;
};

// Posts a message to every connector window that still exists.
void post_to_connectors(const ime_host& host, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace znclient::ime
