// CDlgTray (dialog 345): the hidden tool window that owns the notification-area icon and
// takes its notifications. A left click opens the language menu, a right click the main
// menu, a double click (or a second click within 501 ms) shows or hides the browser. The
// entries act on the browser's current connector, or on every connector, through the host.
//
// Threads: UI thread only, as the browser.
#pragma once
#include "cntrmsg/cntr_messages.h"
#include "cntrmsg/connector_languages.h"
#include "tray/tray_rules.h"
#include "win/dialog/dialog.h"

#include <optional>
#include <string>
#include <vector>

namespace znclient {
class SkinEngine;
}
namespace znclient::ime {
class CDlgIme;
}

namespace znclient::tray {

inline constexpr UINT WM_TRAY_NOTIFY = WM_APP + 1000;  // the icon's callback message
inline constexpr UINT kIconId = 13;
inline constexpr UINT WM_BROWSER_TOGGLE = WM_USER + 24;
inline constexpr UINT WM_BROWSER_IMSETUP = WM_USER + 70;
inline constexpr UINT WM_CONNECTOR_FRONT = WM_USER + 72;  // to a connector window
inline constexpr UINT WM_BROWSER_CNTRSETUP = WM_USER + 73;
inline constexpr UINT WM_BROWSER_VPSETUP = WM_USER + 74;

// What the tray needs of the browser.
class tray_host {
 public:
  virtual HWND browser_window() const = 0;
  // The current connector when it is an entry of the table and still there; else null.
  virtual HWND current_connector() const = 0;
  virtual std::vector<HWND> connector_windows() const = 0;
  virtual bool send_to_connector(HWND connector, const std::optional<zncore::cntr::block>& block,
                                 const char* what) = 0;
  virtual const zncore::cntr::ConnectorLanguages& reported_languages() const = 0;
  virtual bool web_start_mode() const = 0;
  virtual ime::CDlgIme* input_window() const = 0;
  // Shows the yes/no question `text` unless box `box` is already open; true on OK.
  virtual bool ask_once(int box, UINT text) = 0;
  // After disconnect-all or log-off-all: the table emptied, the logon-made flag cleared.
  virtual void connectors_abandoned() = 0;

 protected:
  ~tray_host() = default;
};

class CDlgTray : public znwin::Dialog {
 public:
  CDlgTray(tray_host& host, std::wstring ini, SkinEngine* skin);
  ~CDlgTray() override;

  // Creates the hidden window; false when it could not be made.
  bool Open();
  // Adds the icon once (later calls do nothing); false when the system refused it.
  bool AddIcon();
  void RemoveIcon();
  bool HasIcon() const { return icon_added_; }

 protected:
  Result OnCommand(int id, int code, HWND control) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  Result OnDestroy() override;

 private:
  void Notified(UINT mouse);
  void MainMenu();
  void LanguageMenu();
  void Track(HMENU menu);
  void TakeForeground();
  void AllConnectors(std::uint16_t type, int box, UINT question);
  void SendCurrent(std::uint16_t type, const char* what);
  bool ChooseLanguage(int id);
  int ProfileInt(const wchar_t* key, int def) const;
  void WriteProfileInt(const wchar_t* key, int value) const;

  tray_host& host_;
  std::wstring ini_;
  SkinEngine* skin_;
  bool icon_added_ = false;
  znwin::unique_hicon icon_;
  zncore::tray::ClickTiming left_, right_;
};

}  // namespace znclient::tray
