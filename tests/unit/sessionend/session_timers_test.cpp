// The announcement's countdown and the idle log-off against a recording browser window (a
// hidden window of the test that hands WM_USER+92 to the timers, as the browser does), with
// test periods of a few milliseconds. The last-input time is stamped here directly, as the
// input hooks would.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/last_input.h"
#include "features/session_end/session_end_ids.h"
#include "features/session_end/session_timers.h"

using namespace znclient::session_end;

namespace {

struct seen {
  UINT msg;
  WPARAM w;
};

class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"zn-timers-test";
    ::RegisterClassW(&wc);
    browser_ = ::CreateWindowExW(0, wc.lpszClassName, L"browser", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
    ::SetWindowLongPtrW(browser_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    final_exit_ = 0;
  }
  void TearDown() override {
    timers_.reset();
    ::DestroyWindow(browser_);
  }

  void make(DWORD check_ms, DWORD step_ms, bool connector = false) {
    browser_side side;
    side.browser = browser_;
    side.final_exit = &final_exit_;
    side.client_title = L"test";
    side.connector_exists = [this, connector] { return connector || connector_.load(); };
    side.periods.idle_check_ms = check_ms;
    side.periods.countdown_step_ms = step_ms;
    timers_ = std::make_unique<session_timers>(std::move(side));
  }

  // Pumps until `done` holds or `ms` passed.
  template <typename F>
  bool pump_until(F done, DWORD ms) {
    const DWORD start = ::GetTickCount();
    while (!done() && ::GetTickCount() - start < ms) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      MSG m;
      while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
      }
    }
    return done();
  }
  int count(UINT msg) const {
    int n = 0;
    for (const seen& s : seen_) n += s.msg == msg;
    return n;
  }
  bool logged_off() const { return count(WM_LOGOFF_AND_END) > 0; }
  static std::wstring text_of(HWND dialog) {
    wchar_t t[512] = L"";
    ::GetDlgItemTextW(dialog, IDC_DLGCDC_EDT_DESC, t, 512);
    return t;
  }
  static void press(HWND dialog) { ::SendMessageW(::GetDlgItem(dialog, IDC_DLGCDC_BTN), BM_CLICK, 0, 0); }

  HWND browser_ = nullptr;
  std::atomic<int> final_exit_{0};
  std::atomic<bool> connector_{false};
  std::unique_ptr<session_timers> timers_;
  std::vector<seen> seen_;
  std::wstring last_idle_text_;
  // what to do when the idle window opens
  std::function<void(HWND)> on_idle_window_;

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TimersTest*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && (msg == WM_COUNTDOWN_CLOSE || msg == WM_CLOSE_MEMBER || msg == WM_LOGOFF_AND_END)) {
      self->seen_.push_back({msg, wp});
      if (msg == WM_CLOSE_MEMBER && self->timers_ && self->timers_->idle_window())
        self->last_idle_text_ = text_of(self->timers_->idle_window());
      if (msg == WM_COUNTDOWN_CLOSE && self->timers_) {
        self->timers_->countdown_message(wp);
        if (self->on_idle_window_ && self->timers_->idle_window()) {
          // after this message returns, as a user would
          HWND w = self->timers_->idle_window();
          auto act = self->on_idle_window_;
          self->on_idle_window_ = nullptr;
          ::PostMessageW(h, WM_APP, 0, reinterpret_cast<LPARAM>(new std::function<void()>([act, w] { act(w); })));
        }
      }
      return 0;
    }
    if (msg == WM_APP) {
      std::unique_ptr<std::function<void()>> f(reinterpret_cast<std::function<void()>*>(lp));
      (*f)();
      return 0;
    }
    return ::DefWindowProcW(h, msg, wp, lp);
  }
};

void idle_since(DWORD ms) { znclient::g_last_input_tick = ::GetTickCount() - ms; }

TEST_F(TimersTest, AnIdleUserIsCountedDownFrom20AndLoggedOff) {
  idle_since(10000);
  make(30, 10);
  timers_->start_idle_logoff();
  timers_->logged_on(100);
  ASSERT_TRUE(pump_until([&] { return logged_off(); }, 10000));
  ASSERT_EQ(seen_.size(), 5u);
  EXPECT_EQ(seen_[0].msg, WM_COUNTDOWN_CLOSE);
  EXPECT_EQ(seen_[0].w, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen_[1 + i].msg, static_cast<UINT>(WM_CLOSE_MEMBER));
  EXPECT_EQ(seen_[1].w, 0u);
  EXPECT_EQ(seen_[2].w, 4u);
  EXPECT_EQ(seen_[3].w, 5u);
  EXPECT_EQ(final_exit_.load(), 1);
  // the window showed the last second before the logoff
  EXPECT_EQ(last_idle_text_, L"You have been idle for too long. The client will log off in 1 seconds.");
}

struct quiet_case {
  const char* name;
  std::uint32_t limit;
  bool connector;
  bool active;  // the user keeps typing
};

class QuietIdle : public TimersTest, public ::testing::WithParamInterface<quiet_case> {};

TEST_P(QuietIdle, NoCountdownStarts) {
  const quiet_case& c = GetParam();
  idle_since(10000);
  make(20, 10, c.connector);
  timers_->start_idle_logoff();
  timers_->logged_on(c.limit);
  std::atomic<bool> typing{c.active};
  std::thread user([&] {
    while (typing) {
      znclient::g_last_input_tick = ::GetTickCount();
      ::Sleep(5);
    }
  });
  pump_until([] { return false; }, 600);  // some thirty checks
  typing = false;
  user.join();
  EXPECT_EQ(count(WM_COUNTDOWN_CLOSE), 0);
  EXPECT_FALSE(logged_off());
}

INSTANTIATE_TEST_SUITE_P(Idle, QuietIdle,
                         ::testing::Values(quiet_case{"ConnectorRuns", 100, true, false},
                                           quiet_case{"UserActive", 300, false, true},
                                           quiet_case{"NoLimit", 0, false, false}),
                         [](const ::testing::TestParamInfo<quiet_case>& i) { return std::string(i.param.name); });

TEST_F(TimersTest, NotLoggedOnNoCountdownStarts) {
  idle_since(10000);
  make(20, 10);
  timers_->start_idle_logoff();
  pump_until([] { return false; }, 300);
  EXPECT_EQ(count(WM_COUNTDOWN_CLOSE), 0);
}

TEST_F(TimersTest, CancelKeepsTheSessionAndTheCountdownComesBackWhileStillIdle) {
  idle_since(10000);
  make(100, 20);
  on_idle_window_ = [this](HWND w) { press(w); };
  timers_->start_idle_logoff();
  timers_->logged_on(100);
  ASSERT_TRUE(pump_until([&] { return count(WM_COUNTDOWN_CLOSE) == 1 && final_exit_ == 0; }, 10000));
  EXPECT_FALSE(logged_off());
  // the next check: still idle, so the countdown returns; this time nobody cancels
  ASSERT_TRUE(pump_until([&] { return logged_off(); }, 10000));
  EXPECT_EQ(count(WM_COUNTDOWN_CLOSE), 2);
  EXPECT_EQ(final_exit_.load(), 1);
}

TEST_F(TimersTest, TheAnnouncementCountsDownOnceAndEndsTheSession) {
  make(60000, 10);
  timers_->announce(L"Maintenance");
  const HWND window = timers_->announcement_window();
  ASSERT_NE(window, nullptr);
  timers_->announce(L"Another");  // ignored while the first is open
  EXPECT_EQ(timers_->announcement_window(), window);
  ASSERT_TRUE(pump_until([&] { return logged_off(); }, 10000));
  EXPECT_EQ(text_of(window), L"The client will close in 1 seconds.\r\n\r\nMessage from the server: Maintenance");
  EXPECT_EQ(final_exit_.load(), 1);
  pump_until([] { return false; }, 100);
  EXPECT_EQ(count(WM_LOGOFF_AND_END), 1);
}

TEST_F(TimersTest, TheAnnouncementButtonEndsAtOnceAndTheCountdownStops) {
  make(60000, 20);
  timers_->announce(L"");
  const HWND window = timers_->announcement_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(text_of(window), L"The server will close the client in 20 seconds.");
  press(window);
  EXPECT_EQ(final_exit_.load(), 1);
  EXPECT_FALSE(::IsWindow(window));
  pump_until([] { return false; }, 20 * 20 + 300);  // past the countdown's end
  EXPECT_EQ(count(WM_LOGOFF_AND_END), 1);
}

TEST(FillIn, NumbersAndTextsGoInWithoutFormatting) {
  struct row {
    const wchar_t* format;
    int number;
    const wchar_t* text;
    const wchar_t* expected;
  } rows[] = {
      {L"in %d seconds", 5, L"", L"in 5 seconds"},
      {L"%d: %s", 3, L"50%s %d", L"3: 50%s %d"},  // the server's text stays as it came
      {L"100%% and %x", 1, L"", L"100% and %x"},
      {L"ends with %", 1, L"", L"ends with %"},
      {L"%s", 0, L"", L""},
  };
  for (const row& r : rows) EXPECT_EQ(znclient::fill_in(r.format, r.number, r.text), r.expected) << r.format;
}

}  // namespace
