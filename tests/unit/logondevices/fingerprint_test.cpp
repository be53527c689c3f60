// The fingerprint feature's answers to the server, with a fake browser: the registered codes
// after each result (a cut record never replaces them), the notice or question that follows,
// and when the logon completes, fails or is asked again.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "logon_devices/fingerprint.h"
#include "string_ids.h"

namespace {

using znclient::logondevices::FingerprintFeature;
using zncore::protocol::finger_result;

class FakeBrowser : public znclient::logondevices::fingerprint_host {
 public:
  FakeBrowser() {
    window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  ~FakeBrowser() { ::DestroyWindow(window); }

  bool browser_logged_on() const override { return logged_on; }
  void show_logon_progress(bool) override {}
  bool send_device_record(const znclient::net::device_record&) override { return ++sent, true; }
  void complete_logon() override { ++completed; }
  void end_client() override { ++ended; }
  int device_box(const std::wstring&, UINT style) override {
    boxes.push_back(style);
    return answer;
  }

  // The messages posted to the window since the last call: (message - WM_USER, wParam, lParam).
  std::vector<std::array<long, 3>> posted() {
    std::vector<std::array<long, 3>> out;
    MSG m;
    while (::PeekMessageW(&m, window, 0, 0, PM_REMOVE))
      out.push_back({static_cast<long>(m.message - WM_USER), static_cast<long>(m.wParam), static_cast<long>(m.lParam)});
    return out;
  }

  HWND window = nullptr;
  bool logged_on = false;
  int answer = IDOK;
  int sent = 0, completed = 0, ended = 0;
  std::vector<UINT> boxes;
};

TEST(Fingerprint, RegistrationDuringLogonAuthenticatesOrAsksAgain) {
  FakeBrowser b;
  FingerprintFeature f(b);
  f.set_window(b.window);
  f.start_logon(L"alice", "");
  f.register_result({{"L1", 0}}, true);  // nothing registered: the question, OK asks again
  EXPECT_EQ(b.boxes, (std::vector<UINT>{MB_OKCANCEL | MB_ICONQUESTION}));
  EXPECT_EQ(b.posted(), (std::vector<std::array<long, 3>>{{79, 0, 0}}));
  b.answer = IDCANCEL;
  f.register_result({}, true);  // an empty list is no failure, but still nothing registered
  EXPECT_EQ(b.ended, 1);
  EXPECT_TRUE(b.posted().empty());
  f.register_result({{"R2", 1}, {"L4", 0}}, true);  // a code now: on to the authentication
  EXPECT_EQ(f.codes(), "R2");
  EXPECT_EQ(b.posted(), (std::vector<std::array<long, 3>>{{79, 0, 0}}));
  f.auth_result(0);
  EXPECT_EQ(b.posted(), (std::vector<std::array<long, 3>>{{34, IDS_CONNECT_ERROR_2_28_REASON, 0}}));
  f.auth_result(5);
  EXPECT_EQ(b.completed, 1);
}

TEST(Fingerprint, MenuResultsBecomeNotices) {
  FakeBrowser b;
  b.logged_on = true;
  FingerprintFeature f(b);
  f.set_window(b.window);
  f.start_logon(L"alice", "L2R1");
  f.register_result({{"L1", 1}, {"L3", 0}}, true);
  EXPECT_EQ(f.codes(), "L2R1L1");
  f.register_result({{"L5", 1}}, false);  // cut short: what was read counts, the outcome fails
  EXPECT_EQ(f.codes(), "L2R1L1L5");
  f.delete_result(0, "R1", true);  // a failure still tells what remains
  EXPECT_EQ(f.codes(), "R1");
  f.delete_result(1, "", false);  // a cut record gives no list to trust
  EXPECT_EQ(f.codes(), "R1");
  EXPECT_EQ(b.posted(), (std::vector<std::array<long, 3>>{{77, 20, 0}, {77, 20, 0}, {77, 30, 0}, {77, 30, 0}}));
  f.auth_result(1);  // an answer nobody waits for
  EXPECT_EQ(b.completed, 0);
  EXPECT_FALSE(f.notice(10, 0));  // the printing's warning is not ours
}

}  // namespace
