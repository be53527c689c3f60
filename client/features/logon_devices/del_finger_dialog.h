// CDlgDelFinger: the fingerprint deletion dialog (365), modal. A box per finger; only the
// fingers registered now can be checked. OK gives the checked codes in the order L1..L5,
// R1..R5 (chosen()); the caller sends them when there are any.
#pragma once
#include "logon_devices/logon_devices_ids.h"
#include "win/dialog/dialog.h"

#include <string>

namespace znclient {
class SkinEngine;
}

namespace znclient::logondevices {

class CDlgDelFinger : public znwin::Dialog {
 public:
  // `skin` is the running skin engine or null.
  CDlgDelFinger(std::string registered, SkinEngine* skin) : registered_(std::move(registered)), skin_(skin) {}

  const std::string& chosen() const { return chosen_; }

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  std::string registered_;
  SkinEngine* skin_;
  std::string chosen_;
};

}  // namespace znclient::logondevices
