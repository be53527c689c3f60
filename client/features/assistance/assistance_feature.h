// Remote assistance on the browser's UI thread: the question when another user asks for
// assistance (114 kind 0, withdrawn by kind 1) in CDlgAddFriend's assistance-question mode
// (dialog 298), its answer (115: 2 accepted, 1 refused) and WM_USER+58 when it closes; and
// while an assistance runs, the other user's screen in CDlgRemoteDesktop (dialog 303) with
// its drawing surface CDlgDrawingTable (308), started by 127 and updated by 128.
//
// The peer id is the third header field of 114, 127 and 128. The image's sizes are checked
// by zncore::assistance before anything is allocated; a refused start or update is logged
// and changes nothing.
#pragma once
#include "win/handles/handles.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistance/screen_image.h"
#include "buffers/bucket_stream.h"
#include "win/dialog/dialog.h"

namespace znclient::assistance {

inline constexpr UINT WM_BROWSER_ASSIST_CLOSED = WM_USER + 58;  // wParam 3, lParam the peer id
inline constexpr WPARAM kAssistQuestionMode = 3;

class AssistanceFeature;

// CDlgAddFriend in the assistance-question mode (the only mode this client has).
class CDlgAddFriend : public znwin::Dialog {
 public:
  CDlgAddFriend(AssistanceFeature& owner, int mode, std::uint32_t peer, std::wstring name)
      : owner_(owner), mode_(mode), peer_(peer), name_(std::move(name)) {}
  std::uint32_t peer() const noexcept { return peer_; }
  bool answered() const noexcept { return answered_; }

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;

 private:
  void close_with(std::uint32_t answer);
  AssistanceFeature& owner_;
  int mode_;
  std::uint32_t peer_;
  std::wstring name_;
  bool answered_ = false;
};

class CDlgRemoteDesktop;

// The surface the image is painted on, a child of the viewer as large as the image.
class CDlgDrawingTable : public znwin::Dialog {
 public:
  explicit CDlgDrawingTable(const CDlgRemoteDesktop& viewer) : viewer_(viewer) {}

 protected:
  Result HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  const CDlgRemoteDesktop& viewer_;
};

class CDlgRemoteDesktop : public znwin::Dialog {
 public:
  explicit CDlgRemoteDesktop(zncore::assistance::screen_image image) : image_(std::move(image)), table_(*this) {}
  ~CDlgRemoteDesktop() override;
  const zncore::assistance::screen_image& image() const noexcept { return image_; }
  // 128: the rectangle into the image, then a repaint of what changed.
  zncore::assistance::update_result update(const zncore::assistance::update_rect& r,
                                           std::span<const std::uint8_t> compressed);
  HWND surface() const noexcept { return table_.hwnd(); }

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnSize(UINT kind, int width, int height) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  struct axis {
    int units = 0;     // whole 5-pixel steps the surface can move
    int excess = 0;    // image size beyond the client size, in pixels
    int pos = 0;
  };
  void compute_ranges();
  void scroll(int bar, WPARAM request);
  void place_surface();
  zncore::assistance::screen_image image_;
  CDlgDrawingTable table_;
  axis x_, y_;
  bool ready_ = false;
};

struct assistance_hooks {
  HWND browser = nullptr;
  zncore::bucket_pool* pool = nullptr;
  std::function<bool(zncore::bucket*)> send_if_connected;
  std::function<bool()> connected;
  std::function<std::uint32_t()> session;
  // the not-connected box, at most once at a time
  std::function<void()> not_connected;
};

class AssistanceFeature {
 public:
  explicit AssistanceFeature(assistance_hooks h) : hooks_(std::move(h)) {}
  ~AssistanceFeature();

  // 114, 127, 128 from their chains (the caller gives the chain back).
  void request(zncore::bucket* head);
  void screen_start(zncore::bucket* head);
  void screen_update(zncore::bucket* head);
  // WM_USER+58; true when it was the feature's message.
  bool on_message(UINT msg, WPARAM wp, LPARAM lp);

  // For CDlgAddFriend: 115 with the answer; false when nothing could be queued.
  bool answer(std::uint32_t peer, std::uint32_t value);
  bool connected() const { return hooks_.connected && hooks_.connected(); }
  void not_connected() const {
    if (hooks_.not_connected) hooks_.not_connected();
  }
  HWND browser() const noexcept { return hooks_.browser; }

  HWND question(std::uint32_t peer) const;
  HWND viewer(std::uint32_t peer) const;

 private:
  void closed(std::uint32_t peer);
  assistance_hooks hooks_;
  std::map<std::uint32_t, std::unique_ptr<CDlgAddFriend>> questions_;
  // further questions of a peer whose first one is still open: shown, not in the map
  std::vector<std::unique_ptr<CDlgAddFriend>> more_questions_;
  std::map<std::uint32_t, std::unique_ptr<CDlgRemoteDesktop>> viewers_;
};

}  // namespace znclient::assistance
