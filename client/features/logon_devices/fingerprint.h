// The fingerprint logon (logon way 3) and the fingerprint commands of the browser's menu.
//
// The library FingerPrintDll.dll is bound once, when the browser starts a logon with way 3,
// and kept for the life of the process. After the server accepted the password logon the
// browser posts WM_USER+79: a user without registered fingers registers first (148, answered
// by 149), then authenticates (146, answered by 147); only then the logon completes. From the
// menu a logged-on user registers more fingers and deletes registered ones (153, answered by
// 154); the outcomes come back as WM_USER+77 notices (20 registration, 30 deletion).
//
// UI thread only. The library talks to the user itself and may block the thread meanwhile.
#pragma once
#include "net/net_session.h"

#include <cstdint>
#include <string>
#include <vector>

#include "FingerPrintDll.h"
#include "protocol/records.h"
#include "win/handles/handles.h"

namespace znclient {
class SkinEngine;
}

namespace znclient::logondevices {

inline constexpr UINT WM_BROWSER_DEVICE_NOTICE = WM_USER + 77;  // wParam 20 or 30, lParam success
inline constexpr WPARAM kNoticeRegistration = 20;
inline constexpr WPARAM kNoticeDeletion = 30;

// What the fingerprint steps need from the browser.
class fingerprint_host {
 public:
  virtual bool browser_logged_on() const = 0;
  // Hides or shows the logon progress window again.
  virtual void show_logon_progress(bool shown) = 0;
  // Queues the record when the connection is established; false when it was lost instead.
  virtual bool send_device_record(const net::device_record& r) = 0;
  // The server accepted the fingerprint: the logon completes as for the other ways.
  virtual void complete_logon() = 0;
  // Sets the final-exit flag and ends the browser (WM_USER+25 with wParam 1).
  virtual void end_client() = 0;
  // A top-most box under the client title; the button pressed.
  virtual int device_box(const std::wstring& text, UINT style) = 0;

 protected:
  ~fingerprint_host() = default;
};

class FingerprintFeature {
 public:
  explicit FingerprintFeature(fingerprint_host& host) : host_(host) {}
  // The browser window the steps post their messages to.
  void set_window(HWND browser) { browser_ = browser; }

  // Loads FingerPrintDll.dll by plain name and takes both functions; false when either
  // is missing (nothing is kept then).
  bool bind();
  bool bound() const { return register_ != nullptr && authen_ != nullptr; }

  // The logon's user and the registered codes the logon reply gave.
  void start_logon(std::wstring user, std::string codes);
  const std::string& codes() const { return codes_; }

  // WM_USER+79.
  void logon_step();
  // 147, 149 and 154. `whole` is false when the record ended early: what was read counts,
  // and the outcome is a failure.
  void auth_result(std::uint32_t result);
  void register_result(const std::vector<zncore::protocol::finger_result>& results, bool whole);
  void delete_result(std::uint32_t result, const std::string& remaining, bool whole);

  // The menu's registration and deletion; the caller checked the connection.
  void menu_register();
  void menu_delete(HINSTANCE resources, HWND owner, SkinEngine* skin);

  // WM_USER+77 with wParam 20 or 30; false for other codes (the printing's warning is 10).
  bool notice(WPARAM code, LPARAM success);

 private:
  // Calls the library's registration; its result, the samples in `out`, `none` when its
  // first sequence came back empty.
  int take_samples(const std::string* registered, std::vector<zncore::protocol::finger_sample>& out, bool& none);
  bool send_samples(const std::vector<zncore::protocol::finger_sample>& samples);
  void fail_logon();

  fingerprint_host& host_;
  HWND browser_ = nullptr;
  znwin::unique_hmodule lib_;
  GetRegisterFPDataFn register_ = nullptr;
  GetAuthenFPDataFn authen_ = nullptr;
  std::wstring user_;
  std::string codes_;
};

}  // namespace znclient::logondevices
