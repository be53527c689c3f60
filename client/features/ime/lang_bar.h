// CDlgDummyIme (dialog 368): the language bar, a small translucent always-on-top tool window
// that shows the local input language while a remote application is in front.
//
// Threads: the window lives on the UI thread. Its check thread waits on an auto-reset event
// for "to_dmyimechk" ms and only posts a check to the window, which decides on the UI thread
// whether to show or hide itself; the thread is stopped (event and flag) and joined before
// the window goes.
#pragma once
#include "ime/ime_host.h"
#include "win/dialog/dialog.h"

#include <atomic>
#include <functional>
#include <string>

namespace znclient {
class SkinEngine;
}

namespace znclient::ime {

class CDlgDummyIme : public znwin::Dialog {
 public:
  // `lim_on` tells whether the local input method is on at the moment of a check.
  CDlgDummyIme(ime_host& host, SkinEngine* skin, DWORD period_ms, std::function<bool()> lim_on);
  ~CDlgDummyIme() override;

  // Creates the bar hidden, places it and starts the check thread.
  bool Open();
  void SetLanguage(const std::wstring& name);
  // Wakes the check thread: the next check comes now.
  void Wake();
  // Shown topmost without activation; dropped while the user is not logged on.
  void ShowBar();
  void HideBar();
  bool Visible() const;

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  Result HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  static DWORD WINAPI check_thread(void* self) noexcept;
  void Check(bool timed_out);
  void StopThread();

  ime_host& host_;
  SkinEngine* skin_;
  DWORD period_ms_;
  std::function<bool()> lim_on_;
  znwin::unique_handle event_;
  znwin::unique_handle thread_;
  std::atomic<bool> stop_{false};
  std::atomic<HWND> window_{nullptr};  // what the thread posts to
};

}  // namespace znclient::ime
