// The fallbacks for calls Windows XP lacks, each held against the newer call where the test
// can make it: the 64-bit tick across GetTickCount's wrap, the IPv4 text, the registry text
// (type, termination, expansion and length) and the path of a process's program.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "win/compat/compat.h"

namespace {

// Calls each fallback and compares its result with a fixed expected value or with what the system
// itself reports. The tick tests first feed in made-up 32-bit readings, then hold the real clock
// between two system readings. The registry tests share a fixture that creates a scratch key under
// HKEY_CURRENT_USER before each test and deletes it afterwards; values are stored through its open
// handle, then read back by path, once by the fallback and once by RegGetValueW.
TEST(TickCount64, CarriesGetTickCountAcrossItsWrap) {
  const struct {
    std::uint32_t reading;
    std::uint64_t expected;
  } steps[] = {
      {0xFFFFFF00u, 0xFFFFFF00ull},         {0xFFFFFFFFu, 0xFFFFFFFFull},
      {0x00000005u, 0x100000005ull},        {0x00000005u, 0x100000005ull},  // same reading: no wrap
      {0x80000000u, 0x180000000ull},        {0xFFFFFFF0u, 0x1FFFFFFF0ull},
      {0x00000010u, 0x200000010ull},
  };
  // Carries the 64-bit tick from step to step, so the order of the table matters. After 0xFFFFFFFF
  // the reading 5 is lower than the low half, so the high half goes up to give 0x100000005; the
  // second 5 is equal and adds nothing. The reading 0x10 after 0xFFFFFFF0 is the second wrap and
  // gives 0x200000010.
  std::atomic<std::uint64_t> last{0};
  for (const auto& s : steps) {
    EXPECT_EQ(znwin::detail::extend_tick(last, [&] { return s.reading; }), s.expected) << std::hex << s.reading;
  }
}

TEST(TickCount64, FollowsTheSystemsClock) {
  const std::uint64_t before = ::GetTickCount64();
  const std::uint64_t ours = znwin::tick_count64();
  const std::uint64_t after = ::GetTickCount64();
  // The bounds allow equality because the tick advances in steps of several milliseconds, so
  // neighbouring calls often read the same value. No limit on elapsed time is assumed, so a
  // suspended test thread does no harm.
  EXPECT_GE(ours, before);
  EXPECT_LE(ours, after);
  EXPECT_LE(ours, znwin::tick_count64());
}

TEST(Ipv4Text, WritesWhatInetNtopWrites) {
  for (const char* text : {"0.0.0.0", "127.0.0.1", "10.200.3.4", "255.255.255.255", "192.168.100.9"}) {
    in_addr a{};
    ASSERT_EQ(::inet_pton(AF_INET, text, &a), 1) << text;
    char expected[INET_ADDRSTRLEN] = {};
    ASSERT_NE(::inet_ntop(AF_INET, &a, expected, sizeof expected), nullptr);
    EXPECT_EQ(znwin::ipv4_text(a), expected);
  }
}

class RegText : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so no test runs without
    // its key.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key_.put(), nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // An open handle would keep a deleted key alive until it is closed, so the handle goes first.
    key_.reset();
    ::RegDeleteKeyW(HKEY_CURRENT_USER, subkey_.c_str());
  }
  void set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    // The registry stores exactly the bytes it is given and adds no terminator, which lets the
    // tests plant malformed text.
    ASSERT_EQ(::RegSetValueExW(key_.get(), name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
  }
  // What RegGetValueW with RRF_RT_REG_SZ reads into a buffer of `chars` characters.
  std::optional<std::wstring> system_reads(const wchar_t* name, std::size_t chars) {
    // One character more than the limit leaves room for the NUL: for 9 characters the buffer is 10
    // wide, and the size passed is 20 bytes.
    std::vector<wchar_t> buf(chars + 1, L'\0');
    DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, subkey_.c_str(), name, RRF_RT_REG_SZ, nullptr, buf.data(), &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    // Building from the pointer stops at the first NUL, so a value holding "ab", NUL, "cd" reads
    // as "ab".
    return std::wstring(buf.data());
  }

  // The process id keeps test programs that run at the same time out of each other's key.
  std::wstring subkey_ = L"Software\\zn-test-compat-" + std::to_wstring(::GetCurrentProcessId());
  znwin::unique_hkey key_;
};

TEST_F(RegText, ReadsTextValuesAsRegGetValueDoes) {
  const wchar_t terminated[] = L"C:\\Program Files\\Reader";
  set(L"terminated", REG_SZ, terminated, sizeof terminated);
  // Three characters without a zero, 6 bytes in all, so the reader has to end the text itself.
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  set(L"unterminated", REG_SZ, unterminated, sizeof unterminated);
  const wchar_t inner_nul[] = {L'a', L'b', 0, L'c', L'd', 0};
  set(L"inner_nul", REG_SZ, inner_nul, sizeof inner_nul);
  // Five bytes make two whole characters and one stray byte, which the reader must drop to give
  // "xy".
  const char odd[] = {'x', 0, 'y', 0, 'z'};  // a last half character
  set(L"odd", REG_SZ, odd, sizeof odd);
  set(L"empty", REG_SZ, L"", sizeof(wchar_t));
  ::SetEnvironmentVariableW(L"ZN_COMPAT_TEST", L"D:\\data");
  // Expansion uses this process's environment, so the variable has to be set before the value is
  // read.
  const wchar_t expand[] = L"%ZN_COMPAT_TEST%\\forms";
  set(L"expand", REG_EXPAND_SZ, expand, sizeof expand);
  set(nullptr, REG_SZ, L"default", sizeof L"default");

  const struct {
    const wchar_t* name;
    std::optional<std::wstring> expected;
  } cases[] = {
      {L"terminated", terminated}, {L"unterminated", L"abc"}, {L"inner_nul", L"ab"}, {L"odd", L"xy"},
      {L"empty", L""},             {L"expand", L"D:\\data\\forms"}, {nullptr, L"default"},
  };
  for (const auto& c : cases) {
    const std::wstring name = c.name ? c.name : L"(default)";
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    EXPECT_EQ(znwin::reg_text(HKEY_CURRENT_USER, subkey_.c_str(), c.name, 260), c.expected);
    // the system's own answer, where it is defined (a half character is not)
    if (name != L"odd") {
      EXPECT_EQ(system_reads(c.name, 260), c.expected);
    }
  }
}

TEST_F(RegText, RefusesOtherTypesMissingValuesAndLongTexts) {
  const DWORD number = 7;
  set(L"dword", REG_DWORD, &number, sizeof number);
  // The literal's own NUL follows the written one, which gives the double zero that ends a
  // multi-string.
  const wchar_t multi[] = L"a\0b\0";
  set(L"multi", REG_MULTI_SZ, multi, sizeof multi);
  set(L"binary", REG_BINARY, L"abc", sizeof L"abc");
  const std::wstring ten(10, L'x');
  set(L"ten", REG_SZ, ten.c_str(), static_cast<DWORD>((ten.size() + 1) * sizeof(wchar_t)));

  for (const wchar_t* name : {L"dword", L"multi", L"binary", L"missing"}) {
    EXPECT_EQ(znwin::reg_text(HKEY_CURRENT_USER, subkey_.c_str(), name, 260), std::nullopt) << name;
    EXPECT_EQ(system_reads(name, 260), std::nullopt) << name;
  }
  EXPECT_EQ(znwin::reg_text(HKEY_CURRENT_USER, L"Software\\zn-no-such-key", L"ten", 260), std::nullopt);
  EXPECT_EQ(znwin::reg_text(HKEY_CURRENT_USER, subkey_.c_str(), L"ten", 10), ten);
  // The limit counts characters without the NUL: ten characters fit a limit of 10, and under 9 the
  // text is refused, not cut short.
  EXPECT_EQ(znwin::reg_text(HKEY_CURRENT_USER, subkey_.c_str(), L"ten", 9), std::nullopt);
  EXPECT_EQ(system_reads(L"ten", 9), std::nullopt) << "the buffer holds 9 characters and the NUL";
}

TEST(ProcessImagePath, NamesThisProgramAndNothingForAMissingProcess) {
  wchar_t self[MAX_PATH * 2] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH * 2), 0u);
  const std::optional<std::wstring> path = znwin::process_image_path(::GetCurrentProcessId());
  ASSERT_TRUE(path);
  // Windows paths ignore case, and the two calls may spell the same path differently.
  EXPECT_EQ(_wcsicmp(path->c_str(), self), 0) << "got " << std::string(path->begin(), path->end());
  // process ids are multiples of 4: this one is never in use
  EXPECT_EQ(znwin::process_image_path(0xFFFFFFF1u), std::nullopt);
}

}  // namespace
