// Notices on the browser's UI thread: the request (129) after logon with the newest time
// already shown and from the menu with none, the reply (130) shown in the notice window
// CDlgNotice (dialog 309), and "PrevNoticeTime" kept in Config.ini.
//
// The first reply that finds no window and no notices only makes the window object; any later
// reply is shown, an empty one with the "no new notices" text. In the window's text box only
// Ctrl+A and Ctrl+C work: other keys and the right button are swallowed.
#pragma once
#include "win/handles/handles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "buffers/bucket_stream.h"
#include "win/dialog/dialog.h"

namespace znclient::notices {

class CDlgNotice : public znwin::Dialog {
 public:
  explicit CDlgNotice(std::function<void(HWND)> skin) : skin_(std::move(skin)) {}
  ~CDlgNotice() override;
  void set_text(const std::wstring& text);

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  static LRESULT CALLBACK text_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  std::function<void(HWND)> skin_;
  WNDPROC text_default_ = nullptr;
};

struct notice_hooks {
  HWND browser = nullptr;  // the owner of the window
  std::wstring ini_path;   // "PrevNoticeTime" in [ZNClient]
  zncore::bucket_pool* pool = nullptr;
  // queues a packet when the connection is established; false (the chain given back) otherwise
  std::function<bool(zncore::bucket*)> send_if_connected;
  std::function<std::uint32_t()> session;
  // the skin engine's operation on one control, when the client runs skinned
  std::function<void(HWND)> skin;
};

class NoticeFeature {
 public:
  explicit NoticeFeature(notice_hooks h) : hooks_(std::move(h)) {}

  // 129 with `since` (the stored time after logon, empty from the menu); false when it could
  // not be queued.
  bool request(const std::string& since);
  // 129 after logon with the stored "PrevNoticeTime".
  bool request_after_logon();
  // 130 from its chain (the caller gives the chain back).
  void received(zncore::bucket* head);

  // The window, while shown (null otherwise).
  HWND window() const noexcept { return dlg_ ? dlg_->hwnd() : nullptr; }

 private:
  notice_hooks hooks_;
  std::unique_ptr<CDlgNotice> dlg_;  // may exist without a window (first empty reply)
};

}  // namespace znclient::notices
