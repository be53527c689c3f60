// The notice window as the replies of the server make it: nothing shown for the first empty
// reply, the text newest first, the "no new notices" text later, the stored time; and its
// text box, where only Ctrl+A and Ctrl+C do anything.
#include "features/notices/notice_feature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "features/notices/notice_ids.h"
#include "guidriver.h"
#include "protocol/packet.h"
#include "pump.h"

namespace {

using namespace feature_test;
namespace pr = zncore::protocol;

struct NoticeFixture : ::testing::Test {
  zncore::bucket_pool pool;
  std::vector<std::string> sent;  // the texts of the 129 requests
  std::vector<HWND> skinned;      // what the skin engine's operation was applied to
  std::wstring ini = (std::filesystem::temp_directory_path() / L"notice_window_test.ini").wstring();
  znclient::notices::NoticeFeature feature{{nullptr, ini, &pool,
                                            [this](zncore::bucket* chain) {
                                              pr::GetNoticesRecord r;
                                              zncore::bucket_stream s(pool, chain, zncore::stream_mode::read);
                                              EXPECT_TRUE(pr::decode_packet(s, r));
                                              sent.push_back(r.text);
                                              zncore::release_chain(pool, chain);
                                              return true;
                                            },
                                            [] { return 0x1234u; },
                                            [this](HWND w) { skinned.push_back(w); }}};

  void SetUp() override { ::DeleteFileW(ini.c_str()); }
  void TearDown() override { ::DeleteFileW(ini.c_str()); }

  void reply(const std::vector<pr::notice>& items) {
    pr::NoticesRecord r;
    r.notices.items = items;
    zncore::bucket* head = pr::build_packet(pool, r);
    feature.received(head);
    zncore::release_chain(pool, head);
    Pump();
  }
  std::wstring stored() const {
    wchar_t v[128] = L"";
    ::GetPrivateProfileStringW(L"ZNClient", L"PrevNoticeTime", L"<none>", v, 128, ini.c_str());
    return v;
  }
  std::wstring text() const { return guidriver::GetText(::GetDlgItem(feature.window(), IDC_NOTICE_TEXT)).value_or(L"?"); }
};

TEST_F(NoticeFixture, RepliesMakeTheWindowAsTheRulesSay) {
  ::WritePrivateProfileStringW(L"ZNClient", L"PrevNoticeTime", L"t0", ini.c_str());
  EXPECT_TRUE(feature.request_after_logon());
  EXPECT_TRUE(feature.request(""));
  EXPECT_EQ(sent, (std::vector<std::string>{"t0", ""}));

  reply({});
  EXPECT_EQ(feature.window(), nullptr);  // first and empty: nothing shown
  reply({{"t1", "s1", "x1"}, {"t2", "s2", "x2"}});
  ASSERT_NE(feature.window(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(feature.window()));
  EXPECT_EQ(guidriver::GetText(feature.window()).value_or(L""), L"Notices");
  EXPECT_EQ(text(), L"s2(t2)\r\nx2\r\n\r\ns1(t1)\r\nx1\r\n\r\n");
  EXPECT_EQ(stored(), L"t2");
  // running skinned, the text box gets the engine's operation
  EXPECT_EQ(skinned, std::vector<HWND>{::GetDlgItem(feature.window(), IDC_NOTICE_TEXT)});
  const HWND first = feature.window();
  reply({});
  ASSERT_NE(feature.window(), nullptr);
  EXPECT_FALSE(::IsWindow(first));  // replaced
  EXPECT_EQ(text(), L"There are no new notices.");
  EXPECT_EQ(stored(), L"t2");
}

TEST_F(NoticeFixture, TheTextBoxTakesOnlyCtrlAAndCtrlC) {
  reply({{"t1", "sender", "the text"}});
  HWND box = ::GetDlgItem(feature.window(), IDC_NOTICE_TEXT);
  ASSERT_NE(box, nullptr);
  const std::wstring before = text();
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  // typing, deleting, pasting and the right button change nothing
  for (WPARAM key : {WPARAM{'X'}, WPARAM{VK_DELETE}, WPARAM{VK_BACK}, WPARAM{VK_RETURN}}) {
    ::SendMessageW(box, WM_KEYDOWN, key, 0);
    ::SendMessageW(box, WM_CHAR, key, 0);
    ::SendMessageW(box, WM_KEYUP, key, 0);
  }
  ::SendMessageW(box, WM_PASTE, 0, 0);
  DWORD_PTR answer = 0;
  // a context menu would run its own loop and hold the call: it must come back at once
  EXPECT_NE(::SendMessageTimeoutW(box, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box), MAKELPARAM(10, 10),
                                  SMTO_ABORTIFHUNG, 2000, &answer),
            0);
  EXPECT_NE(::SendMessageTimeoutW(box, WM_RBUTTONUP, 0, MAKELPARAM(5, 5), SMTO_ABORTIFHUNG, 2000, &answer), 0);
  EXPECT_EQ(text(), before);

  // with Ctrl down: A selects everything, C copies it
  keys[VK_CONTROL] = 0x80;
  ::SetKeyboardState(keys);
  ::SendMessageW(box, EM_SETSEL, 0, 0);
  ::SendMessageW(box, WM_KEYDOWN, 'A', 0);
  DWORD from = 1, to = 0;
  ::SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, before.size());
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  ::CloseClipboard();
  ::SendMessageW(box, WM_KEYDOWN, 'C', 0);
  keys[VK_CONTROL] = 0;
  ::SetKeyboardState(keys);
  std::wstring copied;
  ASSERT_TRUE(::OpenClipboard(nullptr));
  if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
    copied = static_cast<const wchar_t*>(::GlobalLock(h));
    ::GlobalUnlock(h);
  }
  ::CloseClipboard();
  EXPECT_EQ(copied, before);
  EXPECT_EQ(text(), before);
}

}  // namespace
