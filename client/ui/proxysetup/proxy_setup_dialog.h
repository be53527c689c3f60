// CDlgProxySetup: edits the proxy setting (none, SOCKS 5, HTTP, the system's) and tests it
// against the server chosen in the logon dialog through the browser's proxied connection
// slot, with this dialog as the owner that hears the outcome (WM_USER+81).
//
// Storing goes through proxy::store_proxy_setting, which checks first; each refusal has its
// alert and the dialog stays open. The password is only in memory and in its box here.
// UI thread only.
#pragma once
#include "win/dialog/dialog.h"

#include <cstdint>
#include <string>

namespace znclient {
class CZNClientApp;
namespace proxy {
class proxied_connection_slot;
}

class CDlgProxySetup : public znwin::Dialog {
 public:
  CDlgProxySetup(CZNClientApp& app, proxy::proxied_connection_slot& slot, std::wstring server_address,
                 std::uint16_t port)
      : app_(app), slot_(slot), server_(std::move(server_address)), port_(port) {}
  ~CDlgProxySetup() override;

  // Modal, owned by `owner`; IDOK when saved, IDCANCEL, or -1.
  INT_PTR Show(HWND owner);

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void fill_boxes(bool opening);
  void drop_test_connection();
  bool store();
  std::wstring ini_path() const;

  CZNClientApp& app_;
  proxy::proxied_connection_slot& slot_;
  std::wstring server_;
  std::uint16_t port_;
  bool testing_ = false;
  HWND hwnd_at_test_ = nullptr;
};

}  // namespace znclient
