// The logoff thread against a recording network: what it asks for in which order, the wait
// bounded by the time-out when the logoff cannot leave, and a second request ignored. Its
// end reaches a message-only window of the test as WM_USER+56.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "features/session_end/logoff_thread.h"
#include "features/session_end/session_end.h"

using namespace znclient::session_end;

namespace {

class recording_network final : public logoff_network {
 public:
  explicit recording_network(bool connected) : connected_(connected) {
    sent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  void stop_receiving() override { add("stop_receiving"); }
  bool send_logoff() override {
    add("send_logoff");
    if (connected_) ::SetEvent(sent_.get());  // as the send thread does once it left
    return connected_;
  }
  HANDLE logoff_sent_event() const override { return sent_.get(); }
  void stop_sending() override { add("stop_sending"); }
  std::vector<std::string> calls() {
    std::lock_guard g(mu_);
    return calls_;
  }

 private:
  void add(const char* what) {
    std::lock_guard g(mu_);
    calls_.push_back(what);
  }
  bool connected_;
  znwin::unique_handle sent_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// A message-only window that counts WM_USER+56.
class browser_window {
 public:
  browser_window() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"zn-logoff-test";
    ::RegisterClassW(&wc);
    hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~browser_window() { ::DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  // Pumps until `n` WM_USER+56 came or `ms` passed; the count.
  int wait_ends(int n, DWORD ms) {
    const DWORD end = ::GetTickCount() + ms;
    while (ends_ < n && ::GetTickCount() < end) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG m;
      while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
    }
    return ends_;
  }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<browser_window*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if (msg == WM_END_BROWSER && self) {
      ++self->ends_;
      return 0;
    }
    return ::DefWindowProcW(h, msg, wp, lp);
  }
  HWND hwnd_ = nullptr;
  int ends_ = 0;
};

using calls = std::vector<std::string>;

struct logoff_case {
  const char* name;
  bool logged_on;
  WPARAM w;
  bool connected;
  calls expected;
};

class LogoffCases : public ::testing::TestWithParam<logoff_case> {};

TEST_P(LogoffCases, AsksTheNetworkInOrderAndEndsTheBrowser) {
  const logoff_case& c = GetParam();
  browser_window browser;
  recording_network net(c.connected);
  logoff_thread t;
  ASSERT_TRUE(t.start(browser.hwnd(), &net, c.logged_on, c.w, 300));
  EXPECT_EQ(browser.wait_ends(1, 10000), 1);
  t.join();
  EXPECT_EQ(net.calls(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Session, LogoffCases,
    ::testing::Values(
        logoff_case{"NotLoggedOnSendsNothing", false, 0, true, {"stop_receiving", "stop_sending"}},
        logoff_case{"LoggedOnSendsAndTheSenderEndsItself", true, 0, true, {"stop_receiving", "send_logoff"}},
        logoff_case{"WParam1SendsBeforeTheLogon", false, 1, true, {"stop_receiving", "send_logoff"}},
        logoff_case{"NoConnectionStopsTheSenderAfterTheWait", true, 0, false,
                    {"stop_receiving", "send_logoff", "stop_sending"}}),
    [](const ::testing::TestParamInfo<logoff_case>& i) { return std::string(i.param.name); });

TEST(LogoffThread, WaitsNoLongerThanTheTimeOutWhenTheLogoffCannotLeave) {
  browser_window browser;
  recording_network net(false);
  logoff_thread t;
  const DWORD start = ::GetTickCount();
  ASSERT_TRUE(t.start(browser.hwnd(), &net, true, 0, 400));
  ASSERT_EQ(browser.wait_ends(1, 10000), 1);
  const DWORD took = ::GetTickCount() - start;
  EXPECT_GE(took, 390u);
  EXPECT_LT(took, 3000u);
}

TEST(LogoffThread, ASecondRequestIsIgnored) {
  browser_window browser;
  recording_network net(true);
  logoff_thread t;
  ASSERT_TRUE(t.start(browser.hwnd(), &net, true, 0, 300));
  EXPECT_FALSE(t.start(browser.hwnd(), &net, true, 1, 300));
  EXPECT_TRUE(t.started());
  EXPECT_EQ(browser.wait_ends(2, 1500), 1);
  t.join();
  EXPECT_EQ(net.calls(), (calls{"stop_receiving", "send_logoff"}));
}

TEST(LogoffThread, WithoutANetworkTheBrowserEndsAtOnce) {
  browser_window browser;
  logoff_thread t;
  ASSERT_TRUE(t.start(browser.hwnd(), nullptr, false, 0, 5000));
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(browser.wait_ends(1, 10000), 1);
  EXPECT_LT(::GetTickCount() - start, 3000u);
}

}  // namespace
