// The GUI driver against a real program: each GuiDemo test starts its own guidemo.exe, waits
// for its ready event and drives it from this process as a system test would. Windows are
// looked up by process id too, so tests running side by side never grab each other's demo.
#include "win/handles/handles.h"  // before <windows.h>: it brings <winsock2.h> first
#include <gtest/gtest.h>
#include <zlib.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../guidemo/resource.h"
#include "guidriver.h"
#include "png.h"

namespace {

using guidriver::Rows;

constexpr DWORD kStartTimeoutMs = 20000;  // a cold Wine prefix may take seconds
// Upper bound for a step inside a running demo: its dialog or message box appearing, or the
// process ending.
constexpr DWORD kWaitMs = 5000;

// Built at a Linux path; under Wine that path is reachable through drive Z:.
std::wstring DemoPath() {
  std::wstring path = guidriver::FromUtf8(ZN_GUIDEMO_EXE);
  // Only a path with a leading slash is rewritten: "/b/guidemo.exe" becomes "Z:\b\guidemo.exe".
  // One that already has a drive letter is returned as it stands.
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& ch : path)
      if (ch == L'/') ch = L'\\';
    path = L"Z:" + path;
  }
  return path;
}

struct Png {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  // Three bytes per pixel, top row first, without padding, so pixel (x, y) starts at (y * width +
  // x) * 3.
  std::vector<uint8_t> rgb;  // filter bytes removed
};

// Big-endian: 00 00 01 02 reads as 258. The casts come before the shifts because a plain uint8_t
// promotes to signed int, which a shift by 24 can overflow.
uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A strict reader for what EncodePng writes: every chunk's CRC checked, filter type 0 rows.
std::optional<Png> DecodePng(const std::vector<uint8_t>& file, std::string* why) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size test must come first, as std::equal reads eight bytes from the file unconditionally.
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    *why = "bad signature";
    return std::nullopt;
  }
  Png png;
  std::vector<uint8_t> idat;
  bool ended = false;
  size_t pos = 8;
  while (!ended) {
    // An empty chunk takes 12 bytes: length, type and CRC of 4 each. pos never passes file.size(),
    // because the length check below bounds every step, so the subtraction cannot wrap.
    if (file.size() - pos < 12) {
      *why = "truncated chunk at " + std::to_string(pos);
      return std::nullopt;
    }
    uint32_t length = ReadU32(&file[pos]);
    // With 20 bytes left the data may take at most 8. This check has to precede the reads of data
    // and CRC below.
    if (length > file.size() - pos - 12) {
      *why = "chunk length past the end";
      return std::nullopt;
    }
    std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    const uint8_t* data = &file[pos + 8];
    // The CRC covers type and data but not the length field, hence the start at pos + 4 and the
    // count of length + 4. The inner call yields zlib's initial value.
    uLong crc = crc32(crc32(0L, Z_NULL, 0), &file[pos + 4], length + 4);
    if (crc != ReadU32(data + length)) {
      *why = "bad CRC in " + type;
      return std::nullopt;
    }
    // A chunk matching none of these branches is skipped once its CRC has passed.
    if (type == "IHDR" && length == 13) {
      png.width = ReadU32(data);
      png.height = ReadU32(data + 4);
      png.bit_depth = data[8];
      png.colour_type = data[9];
    } else if (type == "IDAT") {
      // Image data may be split over several IDAT chunks; joined in file order they form one zlib
      // stream.
      idat.insert(idat.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    pos += 12 + length;
  }
  if (pos != file.size()) {
    *why = "bytes after IEND";
    return std::nullopt;
  }
  const size_t row = size_t{png.width} * 3;
  // Each row carries one extra byte for its filter type: a 3x2 image needs (9 + 1) * 2 = 20 bytes.
  std::vector<uint8_t> raw((row + 1) * png.height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  // uncompress fails if the stream holds more than raw can take, and lowers raw_size if it holds
  // less, so the two conditions together demand an exact fit.
  if (uncompress(raw.data(), &raw_size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
      raw_size != raw.size()) {
    *why = "IDAT does not inflate to height * (1 + 3 * width) bytes";
    return std::nullopt;
  }
  for (uint32_t y = 0; y < png.height; ++y) {
    if (raw[y * (row + 1)] != 0) {
      *why = "row " + std::to_string(y) + " has filter type " + std::to_string(raw[y * (row + 1)]);
      return std::nullopt;
    }
    // Copies the row without its filter byte: at width 3, row 1 is raw[11] to raw[19].
    png.rgb.insert(png.rgb.end(), raw.begin() + static_cast<ptrdiff_t>(y * (row + 1) + 1),
                   raw.begin() + static_cast<ptrdiff_t>((y + 1) * (row + 1)));
  }
  return png;
}

// Gives an empty vector when the file cannot be opened or read, which DecodePng then reports as a
// bad signature.
std::vector<uint8_t> ReadWholeFile(const std::wstring& path) {
  znwin::unique_file file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  if (!file) return {};
  std::vector<uint8_t> bytes(::GetFileSize(file.get(), nullptr));
  DWORD read = 0;
  if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return {};
  bytes.resize(read);
  return bytes;
}

TEST(GuiDriverPng, RowsDecodeBackExactly) {
  std::vector<uint8_t> rgb;
  // The 18 values run from 7 to 228 without wrapping, so all differ and a swapped row, pixel or
  // channel shows up in the comparison.
  for (int i = 0; i < 3 * 2 * 3; ++i) rgb.push_back(static_cast<uint8_t>(i * 13 + 7));
  std::string why;
  std::optional<Png> png = DecodePng(guidriver::EncodePng(3, 2, rgb), &why);
  ASSERT_TRUE(png) << why;
  EXPECT_EQ(png->width, 3u);
  EXPECT_EQ(png->height, 2u);
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->colour_type, 2);
  EXPECT_EQ(png->rgb, rgb);
}

TEST(GuiDriverPng, RefusesSizesThatDisagreeWithThePixels) {
  const struct {
    uint32_t width, height;
    size_t bytes;
  } kCases[] = {{3, 2, 17}, {3, 2, 19}, {0, 2, 0}, {3, 0, 0}};
  // A 3x2 image needs 18 bytes, so 17 and 19 miss by one on either side. In the two zero-sized
  // cases the byte count does agree, so they are refused for the zero dimension alone.
  for (const auto& c : kCases) {
    EXPECT_TRUE(guidriver::EncodePng(c.width, c.height, std::vector<uint8_t>(c.bytes)).empty())
        << c.width << "x" << c.height << " with " << c.bytes << " bytes";
  }
}

TEST(GuiDriverFind, MissingWindowFailsAfterTheTimeout) {
  ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(guidriver::FindTopWindow({L"zn no such window", L"", 0, true}, 200), nullptr);
  ULONGLONG elapsed = ::GetTickCount64() - start;
  // The tick count advances in steps of several milliseconds, so a full 200 ms wait can measure
  // slightly shorter.
  EXPECT_GE(elapsed, 190u);
  EXPECT_LT(elapsed, 3000u);
  EXPECT_NE(guidriver::LastError().find("zn no such window"), std::string::npos) << guidriver::LastError();
}

// Runs one demo process per test. SetUp fills the members in order (event, process, pid, dialog)
// and each step relies on the one before; TearDown kills a demo that the test left running.
class GuiDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates the tests of one run and the process id separates runs going on at the
    // same time, so no two share an event.
    static int started = 0;
    std::wstring event_name = L"zn-guidemo-ready-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++started);
    // Created before the demo starts, so the name exists by the time the demo gets it. Being
    // manual-reset, the event stays signalled once set.
    ready_.reset(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    ASSERT_TRUE(ready_) << ::GetLastError();

    // The quotes keep a path with spaces together as one argument.
    std::wstring command = L"\"" + DemoPath() + L"\" --ready-event " + event_name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to its command line, so it gets the string's own mutable buffer.
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &info))
        << "cannot start " << guidriver::ToUtf8(DemoPath()) << ": error " << ::GetLastError();
    process_.reset(info.hProcess);
    // The caller owns both returned handles; the thread's is not needed and closes when SetUp
    // returns.
    znwin::unique_handle thread(info.hThread);
    pid_ = info.dwProcessId;

    // Waiting on the process as well makes a demo that dies early fail at once instead of after 20
    // seconds. Only index 0, the event, gives WAIT_OBJECT_0.
    HANDLE waits[] = {ready_.get(), process_.get()};
    ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, kStartTimeoutMs), WAIT_OBJECT_0)
        << "guidemo exited or never became ready";
    dialog_ = guidriver::FindTopWindow(Query(), kWaitMs);
    ASSERT_NE(dialog_, nullptr) << guidriver::LastError();
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so process_ may be empty. The
    // zero timeout merely polls: WAIT_TIMEOUT means the demo is still running.
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 99);
      ::WaitForSingleObject(process_.get(), kWaitMs);
    }
  }

  // #32770 is the system's dialog class, which message boxes have too, so the title is needed to
  // tell the main dialog from its Echo box.
  guidriver::WindowQuery Query() const { return {L"ZN GUI Demo", L"#32770", pid_, true}; }
  // Uses EXPECT because ASSERT works only in functions returning void. After a failure the test
  // goes on with a null handle.
  HWND Control(int id) const {
    HWND control = guidriver::FindChild(dialog_, id);
    EXPECT_NE(control, nullptr) << guidriver::LastError();
    return control;
  }
  Rows ListRows() const {
    std::optional<Rows> rows = guidriver::ReadListView(Control(IDC_GUIDEMO_LIST));
    EXPECT_TRUE(rows) << guidriver::LastError();
    // A failed read is already recorded above; the empty result lets the caller carry on without
    // dereferencing nullopt.
    return rows.value_or(Rows{});
  }

  znwin::unique_handle ready_;
  znwin::unique_handle process_;
  DWORD pid_ = 0;
  // Belongs to the demo process and is not closed here.
  HWND dialog_ = nullptr;
};

// The rows a freshly started demo must show. Tests that add rows extend a copy.
const Rows kInitialRows = {
    {L"alpha", L"1"},
    {L"beta", L"two"},
    {L"\u4e2d\u6587", L"\u6c49\u5b57 text"},
};

TEST_F(GuiDemo, ListViewRowsReadAcrossProcessesWithCjkIntact) {
  EXPECT_EQ(ListRows(), kInitialRows);
}

TEST_F(GuiDemo, EchoShowsTheEditTextInAMessageBoxOwnedByTheDialog) {
  HWND edit = Control(IDC_GUIDEMO_EDIT);
  HWND echo = guidriver::FindChild(dialog_, L"Button", L"Echo");
  // Lookup by class and caption must reach the same control as lookup by id.
  ASSERT_EQ(echo, Control(IDC_GUIDEMO_ECHO)) << guidriver::LastError();

  const std::wstring kTexts[] = {L"hello", L"\u4e2d\u6587 and ascii", std::wstring(3000, L'x'), L""};
  for (const std::wstring& text : kTexts) {
    // Cut to 40 characters so that a failure with the 3000-character text stays readable.
    SCOPED_TRACE(guidriver::ToUtf8(text.substr(0, 40)));
    ASSERT_TRUE(guidriver::SetText(edit, text)) << guidriver::LastError();
    EXPECT_EQ(guidriver::GetText(edit), text);

    // Click has to return while the box is still open, or the lines below could never inspect and
    // close it.
    ASSERT_TRUE(guidriver::Click(echo)) << guidriver::LastError();
    std::optional<guidriver::MessageBoxInfo> box = guidriver::WaitMessageBox(dialog_, kWaitMs);
    ASSERT_TRUE(box) << guidriver::LastError();
    EXPECT_EQ(box->title, L"Echo");
    EXPECT_EQ(box->text, text);
    EXPECT_FALSE(::IsWindowEnabled(dialog_)) << "the box is not modal to the dialog";

    ASSERT_TRUE(guidriver::PressMessageBoxButton(box->hwnd, IDOK)) << guidriver::LastError();
    // Checked without waiting, so PressMessageBoxButton may return only after the dialog is
    // enabled again.
    EXPECT_TRUE(::IsWindowEnabled(dialog_));

    // A command right after the box closes must not be lost while the target is busy hiding it.
    ASSERT_TRUE(guidriver::ChooseMenu(dialog_, L"File>Add row")) << guidriver::LastError();
    Rows rows = ListRows();
    ASSERT_FALSE(rows.empty());
    // Every pass adds a row to the same list, so only the last one is compared.
    EXPECT_EQ(rows.back(), (std::vector<std::wstring>{text, L"added"}));
  }
}

TEST_F(GuiDemo, AddRowAppendsTheEditTextByMenuPathOrId) {
  HWND edit = Control(IDC_GUIDEMO_EDIT);
  Rows expected = kInitialRows;

  ASSERT_TRUE(guidriver::SetText(edit, L"\u65b0 row")) << guidriver::LastError();
  ASSERT_TRUE(guidriver::ChooseMenu(dialog_, L"File>Add row")) << guidriver::LastError();
  expected.push_back({L"\u65b0 row", L"added"});
  EXPECT_EQ(ListRows(), expected);

  // Item texts match without their '&' marks, ignoring case and spaces around '>'.
  ASSERT_TRUE(guidriver::SetText(edit, L"second")) << guidriver::LastError();
  ASSERT_TRUE(guidriver::ChooseMenu(dialog_, L" file > ADD ROW ")) << guidriver::LastError();
  expected.push_back({L"second", L"added"});
  EXPECT_EQ(ListRows(), expected);

  // The edit still holds "second", so choosing the command by id appends the same row again.
  ASSERT_TRUE(guidriver::ChooseMenuId(dialog_, IDM_GUIDEMO_ADD_ROW)) << guidriver::LastError();
  expected.push_back({L"second", L"added"});
  EXPECT_EQ(ListRows(), expected);
}

TEST_F(GuiDemo, MenuChoicesThatAreNotCommandsFailAndChangeNothing) {
  // In turn: an unknown item, an unknown top-level name, a submenu rather than a command, a step
  // below a command, an empty path and an empty last part.
  const wchar_t* const kPaths[] = {L"File>Nope", L"Nope", L"File", L"File>Add row>More", L"", L"File>"};
  for (const wchar_t* path : kPaths) {
    EXPECT_FALSE(guidriver::ChooseMenu(dialog_, path)) << "path \"" << guidriver::ToUtf8(path) << "\"";
    EXPECT_FALSE(guidriver::LastError().empty());
  }
  EXPECT_FALSE(guidriver::ChooseMenuId(dialog_, 12345));
  EXPECT_EQ(ListRows(), kInitialRows);
  // A timeout here proves the demo is still alive, so no path triggered Exit by mistake.
  EXPECT_EQ(::WaitForSingleObject(process_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(GuiDemo, DisabledButtonIsNotClicked) {
  HWND echo = Control(IDC_GUIDEMO_ECHO);
  ::EnableWindow(echo, FALSE);
  EXPECT_FALSE(guidriver::Click(echo));
  EXPECT_NE(guidriver::LastError().find("disabled"), std::string::npos) << guidriver::LastError();
}

TEST_F(GuiDemo, ScreenshotIsAValidPngOfTheWholeScreen) {
  wchar_t folder[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, folder), 0u);
  // The demo's process id keeps test runs going on side by side from overwriting each other's
  // file.
  std::wstring path = std::wstring(folder) + L"zn-guidriver-" + std::to_wstring(pid_) + L".png";
  ASSERT_TRUE(guidriver::SaveScreenshot(path)) << guidriver::LastError();
  // Read into memory so the file can be deleted before an assertion ends the test early.
  std::vector<uint8_t> file = ReadWholeFile(path);
  ::DeleteFileW(path.c_str());

  std::string why;
  std::optional<Png> png = DecodePng(file, &why);
  ASSERT_TRUE(png) << why;
  EXPECT_EQ(png->width, static_cast<uint32_t>(::GetSystemMetrics(SM_CXVIRTUALSCREEN)));
  EXPECT_EQ(png->height, static_cast<uint32_t>(::GetSystemMetrics(SM_CYVIRTUALSCREEN)));

  // The dialog is on screen, so its area cannot be one flat colour.
  RECT r{};
  ASSERT_TRUE(::GetWindowRect(dialog_, &r));
  // The window may reach beyond the screen; clipping keeps pixel() inside png->rgb, and the
  // asserts below reject an area with nothing left.
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, static_cast<LONG>(png->width));
  r.bottom = std::min<LONG>(r.bottom, static_cast<LONG>(png->height));
  ASSERT_LT(r.left, r.right);
  ASSERT_LT(r.top, r.bottom);
  bool varied = false;
  auto pixel = [&](LONG x, LONG y) { return &png->rgb[(size_t(y) * png->width + size_t(x)) * 3]; };
  const uint8_t* first = pixel(r.left, r.top);
  // Compares each pixel with the top-left one and stops at the first difference.
  for (LONG y = r.top; y < r.bottom && !varied; ++y)
    for (LONG x = r.left; x < r.right && !varied; ++x) varied = !std::equal(first, first + 3, pixel(x, y));
  EXPECT_TRUE(varied) << "the dialog's area is uniform: the screen was not captured";
}

TEST_F(GuiDemo, FileExitEndsTheProcess) {
  ASSERT_TRUE(guidriver::ChooseMenu(dialog_, L"File>Exit")) << guidriver::LastError();
  ASSERT_EQ(::WaitForSingleObject(process_.get(), kWaitMs), WAIT_OBJECT_0);
  // Starts as a failure value, so the test cannot pass if the exit code is not retrieved.
  DWORD code = 1;
  ::GetExitCodeProcess(process_.get(), &code);
  EXPECT_EQ(code, 0u);
  // Zero timeout: the process has already ended, so its window must be gone without further
  // waiting.
  EXPECT_TRUE(guidriver::WaitWindowGone(Query(), 0)) << guidriver::LastError();
}

}  // namespace
