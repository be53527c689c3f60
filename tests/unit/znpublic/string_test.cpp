// CZNString: conversions, formatting, trim and split, and the text pointer helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

#include "ZNPublic.h"

using Pieces = std::vector<std::wstring>;

// Callers can neither make nor destroy these classes; they only call the statics.
static_assert(!std::is_default_constructible_v<CZNString>);
// The trait is false when either the constructor or the destructor is out of reach, so it does not
// tell which of them is hidden. A change that breaks one of these lines stops the build, not a
// test.
static_assert(!std::is_default_constructible_v<CZNIni>);
static_assert(!std::is_default_constructible_v<CZNReg>);
static_assert(!std::is_default_constructible_v<CZNDEncrypt>);
// A virtual destructor gives the class a table pointer, so dropping it would change the layout of
// its objects.
static_assert(std::has_virtual_destructor_v<CZNDEncrypt>);

// The placeholder stands in for each empty piece, including one before a leading or after a
// trailing separator. Empty text or an empty separator gives no pieces at all.
TEST(ZNStringSplit, FollowsSeparatorsAndPlaceholders) {
  struct Case {
    const wchar_t* text;
    const wchar_t* separator;
    const wchar_t* placeholder;
    Pieces expected;
  };
  // A separator counts as a whole: in "a||b|c||" the single bar stays inside "b|c". "||||" is two
  // separators and so three empty pieces.
  const Case cases[] = {
      {L"a,,b", L",", L"-", {L"a", L"-", L"b"}},
      {L"a,", L",", L"-", {L"a", L"-"}},
      {L",a", L",", L"-", {L"-", L"a"}},
      {L",", L",", L"-", {L"-", L"-"}},
      {L"abc", L",", L"-", {L"abc"}},
      {L"", L",", L"-", {}},
      {L"a,b", L"", L"-", {}},
      {L"a||b|c||", L"||", L"-", {L"a", L"b|c", L"-"}},
      {L"||||", L"||", L"x", {L"x", L"x", L"x"}},
      {L"a,,b", L",", L"", {L"a", L"", L"b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CZNString::split(c.text, c.separator, c.placeholder), c.expected)
        << "text '" << testing::PrintToString(std::wstring(c.text)) << "' separator '"
        << testing::PrintToString(std::wstring(c.separator)) << "'";
}

// Only spaces are removed. A tab stops the trimming, so " \t x" loses its first space and keeps
// the tab and the space after it.
TEST(ZNStringTrim, RemovesOnlyBlanksAndChangesTheArgument) {
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"  a b  ", L"a b"},  {L"    ", L""},     {L"", L""},
      {L"\ta b\t", L"\ta b\t"}, {L" \t x", L"\t x"}, {L"x", L"x"},
  };
  for (const Case& c : cases) {
    // trim changes its argument, so it needs a string of its own. The result is checked both as
    // returned and in place.
    std::wstring text = c.text;
    EXPECT_EQ(CZNString::trim(text), c.expected) << testing::PrintToString(std::wstring(c.text));
    EXPECT_EQ(text, c.expected) << "argument not trimmed in place";
  }
}

TEST(ZNStringFormat, FormatsWideArgumentsAndCutsAt1023) {
  EXPECT_EQ(CZNString::strformat(L"%s=%d|%x", L"ab", 42, 255u), L"ab=42|ff");

  struct Case {
    std::size_t length;
    std::size_t expected;
  };
  // Output beyond 1023 characters is shortened without an error, so a caller that needs longer
  // text has to compare lengths itself.
  for (const Case& c : {Case{1023, 1023}, Case{1024, 1023}, Case{5000, 1023}, Case{10, 10}}) {
    const std::wstring arg(c.length, L'x');
    const std::wstring out = CZNString::strformat(L"%s", arg.c_str());
    EXPECT_EQ(out, arg.substr(0, c.expected)) << "argument of " << c.length << " characters";
  }
}

TEST(ZNStringConvert, AsciiRoundTripsAndStopsAtFirstZero) {
  EXPECT_EQ(CZNString::WideToMultiByte(L"Proxy:8080"), "Proxy:8080");
  EXPECT_EQ(CZNString::MultiByteToWide("Proxy:8080"), L"Proxy:8080");
  // The explicit length keeps the zero inside the string. Built from the bare literal, it would
  // already end at "ab" and the conversion would have nothing to stop at.
  EXPECT_EQ(CZNString::WideToMultiByte(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(CZNString::MultiByteToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(CZNString::WideToMultiByte(L""), "");
  EXPECT_EQ(CZNString::MultiByteToWide(""), L"");
}

TEST(ZNStringUstrncpy, NeedsRoomForTheTerminator) {
  struct Case {
    std::size_t size;
    bool expected;
  };
  // The size counts elements of the target, terminator included, so "abc" needs 4. Size 3 is
  // refused rather than cut, and 0 is refused as well.
  for (const Case& c : {Case{3, false}, Case{4, true}, Case{16, true}, Case{0, false}}) {
    char narrow[16];
    // Filling with 'Z' makes the comparison run on past the text unless the call writes a
    // terminator.
    std::memset(narrow, 'Z', sizeof(narrow));
    EXPECT_EQ(CZNString::ustrncpy(narrow, L"abc", c.size), c.expected) << "narrow, " << c.size;
    if (c.expected) {
      EXPECT_STREQ(narrow, "abc");
    }

    wchar_t wide[16];
    std::wmemset(wide, L'Z', 16);
    EXPECT_EQ(CZNString::ustrncpy(wide, "abc", c.size), c.expected) << "wide, " << c.size;
    if (c.expected) {
      EXPECT_STREQ(wide, L"abc");
    }
  }
}

TEST(ZNStringUstrncpy, FailsWhenTheLocaleCannotConvert) {
  // The runtime starts in the "C" locale, which has no multi-byte characters.
  char narrow[16] = {};
  // The buffer has room for 16 bytes, so the refusal comes from the conversion and not from the
  // size.
  EXPECT_FALSE(CZNString::ustrncpy(narrow, L"\u4e2d\u6587", sizeof(narrow)));
  // The cast picks the overload; a bare nullptr has no character type to choose by.
  EXPECT_FALSE(CZNString::ustrncpy(narrow, static_cast<const wchar_t*>(nullptr), 16));
}

TEST(ZNStringBstr, NullBecomesEmptyAndPointersPassThrough) {
  const wchar_t* empty = CZNString::SafeBSTR(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, L"");
  // Callers share this pointer, so none of them may free it or write through it.
  EXPECT_EQ(CZNString::SafeBSTR(nullptr), empty) << "one shared empty text";
  const wchar_t* text = L"value";
  EXPECT_EQ(CZNString::SafeBSTR(text), text);

  EXPECT_EQ(CZNString::BstrToTString(nullptr), L"");
  EXPECT_EQ(CZNString::BstrToTString(L"value"), L"value");

  const std::wstring owner = L"owned";
  // The result borrows the string's own buffer, so it is valid only while owner lives and is not
  // changed.
  const wchar_t* out = nullptr;
  EXPECT_TRUE(CZNString::TStringToBstr(owner, &out));
  EXPECT_EQ(out, owner.c_str()) << "must point into the string, not a copy";
  EXPECT_TRUE(CZNString::TStringToBstr(owner, nullptr));
}
