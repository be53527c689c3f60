// The drop edit box: a shell drop (a DROPFILES block built here as the shell builds it)
// replaces the text with the first path, cut at 260 characters.
#include "test_support.h"

#include "skinctl/edit_ex.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>

namespace {
using namespace clientui_test;

// The block the shell hands over with WM_DROPFILES; the receiver frees it (DragFinish).
HGLOBAL MakeDrop(const std::vector<std::wstring>& paths) {
  // Starts at 1 for the extra null that ends the list, then adds each path with its own null: a
  // single C:\x.txt needs 1 + 8 + 1 = 10 characters.
  size_t chars = 1;
  for (const auto& p : paths) chars += p.size() + 1;
  // GHND zero-fills the block, so the closing null of the list and the unset DROPFILES fields need
  // no writing.
  HGLOBAL block = ::GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  if (!block) return nullptr;
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(block));
  // Offset in bytes from the start of the block to the first path, which follows the header
  // directly.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
  for (const auto& p : paths) {
    // Copies the terminating null as well; it separates this path from the next.
    std::memcpy(out, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
    out += p.size() + 1;
  }
  ::GlobalUnlock(block);
  // The caller owns the block until a receiver takes the drop.
  return block;
}

TEST(EditEx, TakesTheFirstDroppedPathUpTo260Characters) {
  const std::wstring long_path = L"C:\\" + std::wstring(300, L'x') + L".txt";
  struct Case {
    const char* name;
    std::vector<std::wstring> paths;
    std::wstring expected;
  } cases[] = {
      {"one file", {L"C:\\data\\report.pdf"}, L"C:\\data\\report.pdf"},
      {"several files", {L"C:\\a\\first.txt", L"C:\\b\\second.txt"}, L"C:\\a\\first.txt"},
      {"CJK name", {L"D:\\\u6587\u4ef6\\\u62a5\u544a.doc"}, L"D:\\\u6587\u4ef6\\\u62a5\u544a.doc"},
      {"exactly 260", {long_path.substr(0, 260)}, long_path.substr(0, 260)},
      {"longer than 260", {long_path}, long_path.substr(0, 260)},
  };
  Host host;
  HWND edit = host.Item(IDC_HOST_EDIT);
  ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  znclient::CEditEx box;
  ASSERT_TRUE(box.Attach(edit));
  EXPECT_TRUE(::GetWindowLongW(edit, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::SetWindowTextW(edit, L"typed before");
    // A fresh block for each case, since the edit box frees the one it was sent.
    HGLOBAL drop = MakeDrop(c.paths);
    ASSERT_TRUE(drop);
    ::SendMessageW(edit, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    EXPECT_EQ(host.ItemText(IDC_HOST_EDIT), c.expected);
  }
}

TEST(EditEx, DetachedBoxNoLongerTakesDrops) {
  Host host;
  HWND edit = host.Item(IDC_HOST_EDIT);
  {
    // The inner scope destroys the box while the edit window lives on; that alone must undo the
    // subclassing and the accept-files style, with no explicit detach.
    znclient::CEditEx box;
    ASSERT_TRUE(box.Attach(edit));
  }
  EXPECT_FALSE(::GetWindowLongW(edit, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  ::SetWindowTextW(edit, L"kept");
  HGLOBAL drop = MakeDrop({L"C:\\x.txt"});
  ::SendMessageW(edit, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  ::GlobalFree(drop);  // no one took it
  EXPECT_EQ(host.ItemText(IDC_HOST_EDIT), L"kept");
}

}  // namespace
