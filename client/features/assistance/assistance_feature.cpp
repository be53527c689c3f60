#include "features/assistance/assistance_feature.h"

#include "app/ansi_text.h"
#include "app/language.h"
#include "features/assistance/assistance_ids.h"
#include "log/znlog.h"
#include "protocol/packet.h"
#include "string_ids.h"

namespace znclient::assistance {

namespace as = zncore::assistance;
using namespace zncore::protocol;

namespace {

constexpr int kStep = 5;       // pixels per scroll unit
constexpr int kPageUnits = 11;  // the scroll bars' page
constexpr int kSlack = 10;      // the range runs to units + 10

void bring_forward(HWND w) {
  ::ShowWindow(w, SW_SHOW);
  ::SetForegroundWindow(w);
}

}  // namespace

// ---- CDlgAddFriend ----

CDlgAddFriend::Result CDlgAddFriend::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_VANT_CLIENT_TITLE).c_str());
  std::wstring question = load_text(IDS_REMOTE_HELPING_QUESTION_001);
  const auto at = question.find(L"%s");
  if (at != std::wstring::npos) question.replace(at, 2, name_);
  SetItemText(IDC_AF_QUESTION, question.c_str());
  SetItemText(IDOK, load_text(IDS_DLGADDFRIEND_REPLY_BTNOK).c_str());
  SetItemText(IDCANCEL, load_text(IDS_DLGADDFRIEND_REPLY_BTNCANCEL).c_str());
  if (mode_ == static_cast<int>(kAssistQuestionMode)) {
    ::ShowWindow(Item(IDC_AF_REMARK), SW_HIDE);
    // the question takes the middle of the room the remark box leaves
    RECT down{0, 0, 0, 10};
    ::MapDialogRect(hwnd(), &down);
    HWND q = Item(IDC_AF_QUESTION);
    RECT r;
    ::GetWindowRect(q, &r);
    ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&r), 2);
    ::SetWindowPos(q, nullptr, r.left, r.top + down.bottom, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return NotHandled();
}

CDlgAddFriend::Result CDlgAddFriend::OnCommand(int id, int, HWND) {
  if (answered_) return 0;
  if (id == IDOK) {
    if (owner_.connected()) owner_.answer(peer_, 2);
    else owner_.not_connected();
    close_with(2);
    return 0;
  }
  if (id == IDCANCEL) {
    owner_.answer(peer_, 1);
    close_with(1);
    return 0;
  }
  return NotHandled();
}

void CDlgAddFriend::close_with(std::uint32_t answer) {
  answered_ = true;
  znlog::log("assistance|question answered|peer:%u|answer:%u", static_cast<unsigned>(peer_), static_cast<unsigned>(answer));
  ::ShowWindow(hwnd(), SW_HIDE);
  ::PostMessageW(owner_.browser(), WM_BROWSER_ASSIST_CLOSED, kAssistQuestionMode, static_cast<LPARAM>(peer_));
}

// ---- CDlgDrawingTable ----

CDlgDrawingTable::Result CDlgDrawingTable::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) return 1;
  if (msg != WM_PAINT) return Dialog::HandleMessage(msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd(), &ps);
  RECT client;
  ::GetClientRect(hwnd(), &client);
  const as::screen_image& image = viewer_.image();
  const as::image_format& f = image.format();
  ::SetStretchBltMode(dc, COLORONCOLOR);
  ::StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, f.width, f.height, image.pixels(),
                  reinterpret_cast<const BITMAPINFO*>(image.header()), DIB_RGB_COLORS, SRCCOPY);
  ::EndPaint(hwnd(), &ps);
  return 0;
}

// ---- CDlgRemoteDesktop ----

CDlgRemoteDesktop::~CDlgRemoteDesktop() { Destroy(); }

CDlgRemoteDesktop::Result CDlgRemoteDesktop::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_REMOTEDESKTOP_TITLE).c_str());
  // the owner's icons (the browser's), borrowed: the owner outlives this window
  if (HWND owner = ::GetWindow(hwnd(), GW_OWNER)) {
    for (WPARAM kind : {WPARAM{ICON_SMALL}, WPARAM{ICON_BIG}})
      if (LRESULT icon = ::SendMessageW(owner, WM_GETICON, kind, 0)) ::SendMessageW(hwnd(), WM_SETICON, kind, icon);
  }
  if (!table_.Create(::GetModuleHandleW(nullptr), IDD_DLGDRAWINGTABLE, hwnd())) {
    znlog::log_syserr(L"CDlgRemoteDesktop|drawing surface fails");
    return NotHandled();
  }
  const as::image_format& f = image_.format();
  ::MoveWindow(table_.hwnd(), 0, 0, f.width, f.height, FALSE);
  compute_ranges();
  ready_ = true;
  return NotHandled();
}

// units = ceil((image - client) / 5) per axis, range 0 .. units + 10, page 11.
void CDlgRemoteDesktop::compute_ranges() {
  const as::image_format& f = image_.format();
  for (int pass = 0; pass < 2; ++pass) {  // a bar that comes or goes changes the client size
    RECT c;
    ::GetClientRect(hwnd(), &c);
    const struct {
      int bar;
      axis& a;
      int image, client;
    } both[] = {{SB_HORZ, x_, f.width, c.right}, {SB_VERT, y_, f.height, c.bottom}};
    for (const auto& b : both) {
      b.a.excess = b.image > b.client ? b.image - b.client : 0;
      b.a.units = (b.a.excess + kStep - 1) / kStep;
      if (b.a.pos > b.a.units) b.a.pos = b.a.units;
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
      si.nMin = 0;
      si.nMax = b.a.units + kSlack;
      si.nPage = kPageUnits;
      si.nPos = b.a.pos;
      ::SetScrollInfo(hwnd(), b.bar, &si, TRUE);
    }
  }
  place_surface();
}

void CDlgRemoteDesktop::place_surface() {
  if (!table_.hwnd()) return;
  const as::image_format& f = image_.format();
  const int dx = x_.pos * kStep < x_.excess ? x_.pos * kStep : x_.excess;
  const int dy = y_.pos * kStep < y_.excess ? y_.pos * kStep : y_.excess;
  ::MoveWindow(table_.hwnd(), -dx, -dy, f.width, f.height, TRUE);
}

void CDlgRemoteDesktop::scroll(int bar, WPARAM request) {
  axis& a = bar == SB_HORZ ? x_ : y_;
  int pos = a.pos;
  switch (LOWORD(request)) {
    case SB_LINEUP: --pos; break;
    case SB_LINEDOWN: ++pos; break;
    case SB_PAGEUP: pos -= kPageUnits - 1; break;
    case SB_PAGEDOWN: pos += kPageUnits - 1; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = a.units; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = static_cast<short>(HIWORD(request)); break;
    default: return;
  }
  if (pos < 0) pos = 0;
  if (pos > a.units) pos = a.units;
  if (pos == a.pos) return;
  a.pos = pos;
  ::SetScrollPos(hwnd(), bar, pos, TRUE);
  place_surface();
}

CDlgRemoteDesktop::Result CDlgRemoteDesktop::OnSize(UINT, int, int) {
  if (ready_) compute_ranges();
  return 0;
}

CDlgRemoteDesktop::Result CDlgRemoteDesktop::OnCommand(int id, int, HWND) {
  if (id != IDCANCEL && id != IDOK) return NotHandled();
  ::ShowWindow(hwnd(), SW_HIDE);  // kept until a new image start of the peer replaces it
  return 0;
}

CDlgRemoteDesktop::Result CDlgRemoteDesktop::OnMessage(UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_HSCROLL) scroll(SB_HORZ, wp);
  else if (msg == WM_VSCROLL) scroll(SB_VERT, wp);
  else return NotHandled();
  return 0;
}

as::update_result CDlgRemoteDesktop::update(const as::update_rect& r, std::span<const std::uint8_t> compressed) {
  const as::update_result res = image_.apply(r, compressed);
  if ((res == as::update_result::applied || res == as::update_result::repaint) && table_.hwnd()) {
    ::InvalidateRect(table_.hwnd(), nullptr, FALSE);
    ::UpdateWindow(table_.hwnd());
  }
  return res;
}

// ---- AssistanceFeature ----

AssistanceFeature::~AssistanceFeature() = default;

bool AssistanceFeature::answer(std::uint32_t peer, std::uint32_t value) {
  if (!hooks_.pool || !hooks_.send_if_connected) return false;
  AssistAnswerRecord r;
  r.session = hooks_.session ? hooks_.session() : 0;
  r.first = peer;
  r.second = value;
  try {
    return hooks_.send_if_connected(build_packet(*hooks_.pool, r));
  } catch (...) {
    znlog::log("assistance|building a packet fails");
    return false;
  }
}

void AssistanceFeature::request(zncore::bucket* head) {
  AssistRequestRecord r;
  zncore::bucket_stream s(*hooks_.pool, head, zncore::stream_mode::read);
  if (!decode_packet(s, r)) {
    znlog::log("OnTaskRecvd|decode fails|command:%d", static_cast<int>(eCmdAssistRequest));
    return;
  }
  const std::uint32_t peer = r.session;
  znlog::log("OnTaskRecvd|assistance request|peer:%u|kind:%u", static_cast<unsigned>(peer), static_cast<unsigned>(r.kind));
  if (r.kind == 1) {
    if (questions_.erase(peer) == 0) znlog::log("OnTaskRecvd|assistance withdrawn|no question of peer %u", static_cast<unsigned>(peer));
    return;
  }
  if (r.kind != 0) return;
  auto dlg = std::make_unique<CDlgAddFriend>(*this, static_cast<int>(kAssistQuestionMode), peer, ansi_to_wide(r.user_name));
  if (!dlg->Create(::GetModuleHandleW(nullptr), IDD_DLGADDFRIEND, hooks_.browser)) {
    znlog::log_syserr(L"assistance|question window fails");
    return;
  }
  bring_forward(dlg->hwnd());
  if (questions_.count(peer)) more_questions_.push_back(std::move(dlg));
  else questions_[peer] = std::move(dlg);
}

bool AssistanceFeature::on_message(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_BROWSER_ASSIST_CLOSED) return false;
  if (wp == kAssistQuestionMode) closed(static_cast<std::uint32_t>(lp));
  return true;
}

// Only a question that was answered goes: the browser's window takes posts from anyone.
void AssistanceFeature::closed(std::uint32_t peer) {
  auto it = questions_.find(peer);
  if (it != questions_.end() && it->second->answered()) {
    questions_.erase(it);
    return;
  }
  for (auto m = more_questions_.begin(); m != more_questions_.end(); ++m) {
    if ((*m)->peer() == peer && (*m)->answered()) {
      more_questions_.erase(m);
      return;
    }
  }
  znlog::log("assistance|closed question of peer %u unknown or not answered; ignored", static_cast<unsigned>(peer));
}

void AssistanceFeature::screen_start(zncore::bucket* head) {
  ScreenStartRecord r;
  zncore::bucket_stream s(*hooks_.pool, head, zncore::stream_mode::read);
  if (!decode_packet(s, r)) {
    znlog::log("OnTaskRecvd|decode fails|command:%d", static_cast<int>(eCmdScreenStart));
    return;
  }
  const std::uint32_t peer = r.session;
  std::string why;
  std::optional<as::screen_image> image = as::screen_image::start(r.image_header.bytes, &why);
  if (!image) {
    znlog::log("OnTaskRecvd|screen start refused|peer:%u|%s", static_cast<unsigned>(peer), why.c_str());
    return;
  }
  const as::image_format f = image->format();
  auto viewer = std::make_unique<CDlgRemoteDesktop>(std::move(*image));
  if (!viewer->Create(::GetModuleHandleW(nullptr), IDD_DLGREMOTEDESKTOP, hooks_.browser)) {
    znlog::log_syserr(L"assistance|screen viewer fails");
    return;
  }
  bring_forward(viewer->hwnd());
  viewers_[peer] = std::move(viewer);  // an earlier viewer of the peer goes
  znlog::log("OnTaskRecvd|screen start|peer:%u|width:%d|height:%d|bits:%u", static_cast<unsigned>(peer), f.width,
             f.height, static_cast<unsigned>(f.bits_per_pixel));
}

void AssistanceFeature::screen_update(zncore::bucket* head) {
  const auto h = peek_header(*hooks_.pool, head);
  const auto it = h ? viewers_.find(h->session) : viewers_.end();
  if (it == viewers_.end()) {
    znlog::log("OnTaskRecvd|screen update|unknown peer %u; ignored", h ? static_cast<unsigned>(h->session) : 0u);
    return;
  }
  ScreenUpdateRecord r;
  zncore::bucket_stream s(*hooks_.pool, head, zncore::stream_mode::read);
  if (!decode_packet(s, r)) {
    znlog::log("OnTaskRecvd|decode fails|command:%d", static_cast<int>(eCmdScreenUpdate));
    return;
  }
  const as::update_rect rect{r.top, r.left, r.width, r.height};
  const as::update_result res = it->second->update(rect, r.pixels.bytes);
  znlog::log("OnTaskRecvd|screen update|peer:%u|top:%u|left:%u|width:%u|height:%u|%s", static_cast<unsigned>(r.session),
             static_cast<unsigned>(r.top), static_cast<unsigned>(r.left), static_cast<unsigned>(r.width),
             static_cast<unsigned>(r.height), as::update_result_text(res));
}

HWND AssistanceFeature::question(std::uint32_t peer) const {
  const auto it = questions_.find(peer);
  return it == questions_.end() ? nullptr : it->second->hwnd();
}

HWND AssistanceFeature::viewer(std::uint32_t peer) const {
  const auto it = viewers_.find(peer);
  return it == viewers_.end() ? nullptr : it->second->hwnd();
}

}  // namespace znclient::assistance
