// The assistance question and the screen viewer as the server's packets make them: the
// question's texts and answers, the close message honoured only for an answered question,
// and the viewer's scroll ranges and steps over an image larger than its window.
#include "features/assistance/assistance_feature.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "features/assistance/assistance_ids.h"
#include "guidriver.h"
#include "protocol/packet.h"
#include "pump.h"

namespace {

using namespace feature_test;
namespace pr = zncore::protocol;
namespace za = znclient::assistance;

struct AssistFixture : ::testing::Test {
  zncore::bucket_pool pool;
  HWND browser = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  bool connected = true;
  int not_connected = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> answers;  // 115: peer, answer
  za::AssistanceFeature feature{{browser, &pool,
                                 [this](zncore::bucket* chain) {
                                   pr::AssistAnswerRecord r;
                                   zncore::bucket_stream s(pool, chain, zncore::stream_mode::read);
                                   EXPECT_TRUE(pr::decode_packet(s, r));
                                   EXPECT_EQ(r.session, 0x55u);
                                   answers.emplace_back(r.first, r.second);
                                   zncore::release_chain(pool, chain);
                                   return true;
                                 },
                                 [this] { return connected; }, [] { return 0x55u; }, [this] { ++not_connected; }}};

  ~AssistFixture() override { ::DestroyWindow(browser); }

  // Dispatches what arrives; the browser's WM_USER+58 goes to the feature as the browser would.
  bool pump_until(const std::function<bool()>& done) {
    const DWORD start = ::GetTickCount();
    for (;;) {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd == browser && feature.on_message(msg.message, msg.wParam, msg.lParam)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (done()) return true;
      if (::GetTickCount() - start > kWaitMs) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }

  template <typename R>
  void deliver(const R& r, void (za::AssistanceFeature::*handler)(zncore::bucket*)) {
    zncore::bucket* head = pr::build_packet(pool, r);
    (feature.*handler)(head);
    zncore::release_chain(pool, head);
  }
  void ask(std::uint32_t peer, const char* name, std::uint32_t kind = 0) {
    pr::AssistRequestRecord r;
    r.session = peer;
    r.user_name = name;
    r.kind = kind;
    deliver(r, &za::AssistanceFeature::request);
  }
  void start_image(std::uint32_t peer, std::int32_t w, std::int32_t h) {
    pr::ScreenStartRecord r;
    r.session = peer;
    std::vector<std::uint8_t> hdr(40, 0);
    const std::uint32_t fields[] = {40, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    std::memcpy(hdr.data(), fields, sizeof fields);
    hdr[12] = 1;
    hdr[14] = 32;
    r.image_header.bytes = hdr;
    deliver(r, &za::AssistanceFeature::screen_start);
  }
};

TEST_F(AssistFixture, QuestionsAreAnsweredAndGoOnlyWhenAnswered) {
  ask(5, "bob");
  HWND q = feature.question(5);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(guidriver::GetText(q).value_or(L""), L"VANT Client");
  EXPECT_EQ(guidriver::GetText(::GetDlgItem(q, IDC_AF_QUESTION)).value_or(L""),
            L"bob asks you for remote assistance. Do you accept?");
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(q, IDC_AF_REMARK)));
  EXPECT_EQ(guidriver::GetText(::GetDlgItem(q, IDOK)).value_or(L""), L"Accept");
  EXPECT_EQ(guidriver::GetText(::GetDlgItem(q, IDCANCEL)).value_or(L""), L"Decline");

  // a close message from anyone else while the question is open changes nothing
  ::PostMessageW(browser, za::WM_BROWSER_ASSIST_CLOSED, za::kAssistQuestionMode, 5);
  pump_until([] { return true; });
  EXPECT_EQ(feature.question(5), q);

  ASSERT_TRUE(guidriver::Click(::GetDlgItem(q, IDOK)));
  ASSERT_TRUE(pump_until([&] { return feature.question(5) == nullptr; }));
  EXPECT_FALSE(::IsWindow(q));

  // not connected: the box instead of the answer; Decline always answers 1
  connected = false;
  ask(6, "carol");
  ASSERT_TRUE(guidriver::Click(::GetDlgItem(feature.question(6), IDOK)));
  connected = true;
  ask(7, "dave");
  ASSERT_TRUE(guidriver::Click(::GetDlgItem(feature.question(7), IDCANCEL)));
  ASSERT_TRUE(pump_until([&] { return !feature.question(6) && !feature.question(7); }));
  EXPECT_EQ(not_connected, 1);
  EXPECT_EQ(answers, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 2}, {7, 1}}));

  // withdrawn before an answer: gone, nothing sent
  ask(8, "erin");
  ASSERT_NE(feature.question(8), nullptr);
  ask(8, "erin", 1);
  EXPECT_EQ(feature.question(8), nullptr);
  ask(9, "frank", 7);  // another kind: ignored
  EXPECT_EQ(feature.question(9), nullptr);
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(AssistFixture, TheViewerScrollsInFivePixelSteps) {
  start_image(3, 1003, 901);
  HWND viewer = feature.viewer(3);
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(guidriver::GetText(viewer).value_or(L""), L"Remote Assistance");
  HWND surface = ::GetWindow(viewer, GW_CHILD);
  ASSERT_NE(surface, nullptr);
  RECT s, c;
  ::GetClientRect(surface, &s);
  EXPECT_EQ(s.right, 1003);
  EXPECT_EQ(s.bottom, 901);
  ::GetClientRect(viewer, &c);
  ASSERT_LT(c.right, 1003);
  ASSERT_LT(c.bottom, 901);
  const int excess = 1003 - c.right, units = (excess + 4) / 5;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(::GetScrollInfo(viewer, SB_HORZ, &si));
  EXPECT_EQ(si.nMin, 0);
  EXPECT_EQ(si.nMax, units + 10);
  EXPECT_EQ(si.nPage, 11u);

  auto surface_left = [&] {
    RECT r;
    ::GetWindowRect(surface, &r);
    POINT p{r.left, r.top};
    ::ScreenToClient(viewer, &p);
    return p.x;
  };
  ::SendMessageW(viewer, WM_HSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(surface_left(), -5);
  ::SendMessageW(viewer, WM_HSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(surface_left(), -10);
  ::SendMessageW(viewer, WM_HSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(surface_left(), -excess);  // the last unit moves by the remainder
  ::SendMessageW(viewer, WM_HSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(surface_left(), -excess);
  ::SendMessageW(viewer, WM_HSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(surface_left(), -(units - 1) * 5);

  // a window larger than the image: nothing to scroll, the surface back at the edge
  ::SetWindowPos(viewer, nullptr, 0, 0, 1300, 1100, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(::GetScrollInfo(viewer, SB_HORZ, &si));
  EXPECT_EQ(si.nMax, 10);
  EXPECT_EQ(surface_left(), 0);

  // a new start of the same peer replaces the viewer; an update of another peer is ignored
  start_image(3, 20, 10);
  EXPECT_FALSE(::IsWindow(viewer));
  ASSERT_NE(feature.viewer(3), nullptr);
  pr::ScreenUpdateRecord u;
  u.session = 4;
  u.width = u.height = 1;
  deliver(u, &za::AssistanceFeature::screen_update);
  EXPECT_EQ(feature.viewer(4), nullptr);
}

}  // namespace
