// Taskbar buttons for the remote application's windows. Each top-level window the session
// plug-in reports gets a local window of our own with an empty region (nothing of it shows)
// whose only purpose is its taskbar button: the remote title and the application's icon.
// Clicks and system commands on a button go back to the plug-in for the remote window.
//
// Every call comes on the dialog's thread; the map is still guarded, because the window
// procedure walks it for every message of a button.
#pragma once
#include "win/handles/handles.h"  // brings <winsock2.h> before <windows.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rdpsession/session_rules.h"
#include "session_plugin.h"

namespace znconnector {

class DummyTaskbar {
 public:
  DummyTaskbar(const SessionPlugin& plugin, std::wstring folder) : plugin_(plugin), folder_(std::move(folder)) {}
  ~DummyTaskbar();
  DummyTaskbar(const DummyTaskbar&) = delete;
  DummyTaskbar& operator=(const DummyTaskbar&) = delete;

  // The built-in list of application icons: the XML resource 270 of `module`. A list that
  // does not open leaves every executable without a map entry on the default icon.
  void LoadBuiltinList(HMODULE module);
  // The icon file (under "AppIcon\") of an executable; a later entry replaces an earlier one.
  void SetIcon(const std::wstring& exe, const std::wstring& icon_file);
  void ClearIcons();
  // The window brought to the top when the user uses a button (the connector, or the one
  // the plug-in announced).
  void SetKeepOnTop(HWND window) { keep_on_top_ = window; }

  bool Create(unsigned long id, const std::wstring& title, DWORD style, const std::wstring& exe);
  void Destroy(unsigned long id);
  void Rename(unsigned long id, const std::wstring& title);
  void Restyle(unsigned long id, DWORD style);
  void DestroyAll();

  std::size_t size() const;
  HWND window_of(unsigned long id) const;

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  std::optional<unsigned long> IdOf(HWND w) const;
  void RaiseKeepOnTop() const;
  HICON LoadChosenIcon(const zncore::rdp::IconChoice& c);

  const SessionPlugin& plugin_;
  std::wstring folder_;
  HWND keep_on_top_ = nullptr;
  mutable std::mutex lock_;
  std::map<unsigned long, HWND> windows_;
  std::vector<zncore::rdp::BuiltinApp> builtin_;
  std::map<std::u16string, std::u16string> exe_icons_;
  // Icons live as long as the window classes that carry them.
  std::vector<std::wstring> classes_;
  std::vector<znwin::unique_hicon> icons_;
};

}  // namespace znconnector
