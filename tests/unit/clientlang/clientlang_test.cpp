// Language libraries and the resource-module loader under Wine: every key in every library,
// real translations with the right script, identical printf placeholders across languages,
// the index-to-library rule and the fallbacks to the program's own English table.
#include "app/language.h"

#include "string_ids.h"
#include "test_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The name is kept only to say in a failure message which key was wrong.
struct string_id {
  UINT id;
  const char* name;
};

// The included list is expanded with a macro that turns each entry into its number and its
// spelling, so a key added there is covered by every test that walks this list. Its order also
// fixes the index into each table's texts.
const std::vector<string_id>& all_ids() {
  static const std::vector<string_id> ids = {
#define ZN_STRING_ID(name) {name, #name},
#include "string_id_list.inc"
#undef ZN_STRING_ID
  };
  return ids;
}

std::wstring program_folder() {
  wchar_t exe[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // Uses the returned length, so the zeros behind the path do not become part of the string.
  std::wstring path(exe, n);
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Gives a full path, which the tests use both to load a library and to ask whether it is loaded in
// the process.
std::wstring library_path(int index) {
  return program_folder() + L"\\" + language_library_path(index);
}

struct language {
  int index;
  const char* code;
  // The language tag expected on the library's string resources, not a setting of the system.
  WORD langid;
};
const language kEnglish{0, "en", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};
const language kSimplified{1, "cn", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)};
const language kTraditional{2, "hk", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_HONGKONG)};

// Every text of one library, loaded as a data file (not as the process's resource module).
struct table {
  // Kept beside the texts so that a test can tell a library that failed to load from one with
  // empty texts.
  znwin::unique_hmodule module;
  std::vector<std::wstring> texts;  // in the order of all_ids()
};

table load_table(const language& lang) {
  table t;
  t.module.reset(::LoadLibraryExW(library_path(lang.index).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE));
  for (const string_id& s : all_ids()) t.texts.push_back(load_text_from(t.module.get(), s.id));
  return t;
}

const table& english() {
  // Loaded on first use and kept until the process ends. This does not disturb the loader tests,
  // because GetModuleHandleW does not find modules loaded as data files.
  static const table t = load_table(kEnglish);
  return t;
}
const table& simplified() {
  static const table t = load_table(kSimplified);
  return t;
}
const table& traditional() {
  static const table t = load_table(kTraditional);
  return t;
}

// The printf conversions of a text in order ("%s", "%d", "%ld", "%.2f" ...); "%%" is none.
std::vector<std::wstring> placeholders(const std::wstring& text) {
  std::vector<std::wstring> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == L'%') {
      // Steps onto the second percent sign, so the loop goes on behind the pair and does not take
      // that sign for the start of a conversion.
      i = j;
      continue;
    }
    while (j < text.size() && wcschr(L"-+ #0123456789.*hlLqjzt", text[j])) ++j;
    // The scan stops at the conversion letter, which belongs to the result: in "%-5s" it stops 3
    // characters after the percent sign and 4 are taken. If the text ends first, the rest is taken
    // as it stands, so "%5" at the end yields "%5".
    out.push_back(text.substr(i, j < text.size() ? j - i + 1 : j - i));
    i = j;
  }
  return out;
}

// Resets the process-wide language state around each test that uses it.
class LanguageLoader : public ::testing::Test {
 protected:
  // Unloading before the test as well means that it does not depend on what an earlier test left
  // loaded.
  void SetUp() override { unload_language_library(); }
  void TearDown() override { unload_language_library(); }
};

}  // namespace

TEST(StringIds, AreUniqueAndFitAStringTable) {
  std::set<UINT> seen;
  for (const string_id& s : all_ids()) {
    EXPECT_GT(s.id, 0u) << s.name;
    // Resource ids are 16-bit numbers, so 65535 is the largest usable one.
    EXPECT_LT(s.id, 65536u) << s.name;
    // Inserting a number already in the set reports false, which exposes two names sharing one id.
    EXPECT_TRUE(seen.insert(s.id).second) << s.name << " reuses " << s.id;
  }
  // This id must stay out of the shared list, because the fallback test needs a text that the
  // libraries do not have.
  EXPECT_EQ(seen.count(IDS_TEST_PROGRAM_ONLY), 0u);
}

TEST(StringIds, KeepTheNumbersTheServerAndConnectorUse) {
  // These checks run while compiling: a renumbered id breaks the build, not just this test. The
  // numbers are not in sequence, so a new id must not be derived from its neighbours.
  static_assert(IDS_VANT_CLIENT_TITLE == 20012);
  static_assert(IDS_PROXY_ERROR_INIT == 20267 && IDS_PROXY_ERROR_START == 20270);
  static_assert(IDS_PROXY_ERROR_CONNECT == 20273 && IDS_PROXY_ERROR_CONNECT_REASON_1 == 20276);
  static_assert(IDS_PROXY_ERROR_CONNECT_REASON_2 == 20282);
  static_assert(IDS_PROXY_ERROR_CONNECT_REASON_3 == 20285);
  static_assert(IDS_STARTUPAPP_ERROR_REASON_4 == 10449 && IDS_STARTUPAPP_ERROR_REASON_3 == 20324);
  static_assert(IDS_STARTUPAPP_ERROR_REASON_1 == 20261 && IDS_STARTUPAPP_ERROR_REASON_10 == 20288);
  static_assert(IDS_STARTUPAPP_ERROR_REASON_11 == 20291 && IDS_STARTUPAPP_ERROR_REASON_12 == 20294);
  static_assert(IDS_STARTUPAPP_ERROR_REASON_13 == 20297 && IDS_STARTUPAPP_ERROR_REASON_14 == 20300);
  static_assert(IDS_STARTUPAPP_ERROR_REASON_15 == 10475 && IDS_STARTUPAPP_ERROR_REASON_5 == 10537);
  static_assert(IDS_STARTUPAPP_ERROR_REASON_2 == 20264 && IDS_ZNBROWSER_ERR_CNTRTIMEOUT == 10478);
  SUCCEED();
}

TEST(LanguageLibraries, LoadAsDataFileAndAsImage) {
  for (const language& lang : {kEnglish, kSimplified, kTraditional}) {
    const std::wstring path = library_path(lang.index);
    znwin::unique_hmodule data(::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(data) << lang.code << " error " << ::GetLastError();
    EXPECT_FALSE(load_text_from(data.get(), IDS_VANT_CLIENT_TITLE).empty()) << lang.code;

    // Loading as an image asks more than the data-file load above: the library must also be a
    // module that the process can really run.
    znwin::unique_hmodule image(::LoadLibraryW(path.c_str()));
    ASSERT_TRUE(image) << lang.code << " error " << ::GetLastError();
    EXPECT_FALSE(load_text_from(image.get(), IDS_VANT_CLIENT_TITLE).empty()) << lang.code;
  }
}

TEST(LanguageLibraries, HoldEveryKeyNonEmpty) {
  for (const table* t : {&english(), &simplified(), &traditional()}) {
    // Checked before the texts, so that a missing library is reported as such and not as a long
    // list of empty keys.
    ASSERT_TRUE(t->module);
    for (size_t i = 0; i < all_ids().size(); ++i)
      EXPECT_FALSE(t->texts[i].empty()) << all_ids()[i].name;
  }
}

TEST(LanguageLibraries, TagEachStringTableWithItsLanguage) {
  for (const language& lang : {kEnglish, kSimplified, kTraditional}) {
    znwin::unique_hmodule m(::LoadLibraryExW(library_path(lang.index).c_str(), nullptr,
                                             LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(m);
    for (UINT id : {static_cast<UINT>(IDS_OK), static_cast<UINT>(IDS_VANT_CLIENT_TITLE)}) {
      // string tables are stored in blocks of 16 ids, block n holding ids (n-1)*16 ...
      const UINT block = id / 16 + 1;
      // Id 20012 gives block 1251, which holds 20000 to 20015. The language is passed as well,
      // since reading a text by id alone would not show which tag its table carries.
      EXPECT_NE(::FindResourceExW(m.get(), RT_STRING, MAKEINTRESOURCEW(block), lang.langid),
                nullptr)
          << lang.code << " block of " << id;
    }
  }
}

TEST(LanguageLibraries, EnglishHoldsTheConnectorTextsVerbatim) {
  znwin::unique_hmodule m(::LoadLibraryExW(library_path(0).c_str(), nullptr,
                                           LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(m);
  // Plain numbers instead of the id names tie each text to the number itself, so a change to the
  // id header cannot move both sides together.
  EXPECT_EQ(load_text_from(m.get(), 20267), L"Error: The client proxy initializes failed!");
  EXPECT_EQ(load_text_from(m.get(), 20270), L"Error: The client proxy starts failed!");
  EXPECT_EQ(load_text_from(m.get(), 20273), L"Error: The client proxy connects server failed!");
  EXPECT_EQ(load_text_from(m.get(), 20276), L"Reason: Winsock error.");
  EXPECT_EQ(load_text_from(m.get(), 20282), L"Reason: The host name is invalid!");
  EXPECT_EQ(load_text_from(m.get(), 20285), L"Reason: Refused by the gateway!");
  EXPECT_EQ(load_text_from(m.get(), 20012), L"VANT Client");
}

TEST(Translations, ChineseTablesAreNotCopiesOfEnglish) {
  // Texts that may read the same in every language (proper nouns, format-only texts).
  const std::set<UINT> same_by_nature = {};
  for (size_t i = 0; i < all_ids().size(); ++i) {
    // The exemption set is empty, so at present every key must differ from English in both Chinese
    // tables.
    if (same_by_nature.count(all_ids()[i].id)) continue;
    EXPECT_NE(simplified().texts[i], english().texts[i]) << all_ids()[i].name;
    EXPECT_NE(traditional().texts[i], english().texts[i]) << all_ids()[i].name;
  }
}

TEST(Translations, ChineseTextsDecodeFromUtf8Source) {
  // A wrong code page in windres turns these into mojibake or question marks.
  const auto at = [](const table& t, UINT id) {
    const auto& ids = all_ids();
    const auto it = std::find_if(ids.begin(), ids.end(), [id](const string_id& s) { return s.id == id; });
    // Works only for ids in the shared list, as the position found there is used to index the
    // texts.
    return t.texts[static_cast<size_t>(it - ids.begin())];
  };
  // Escapes keep the expected texts independent of the encoding in which this source is compiled.
  EXPECT_EQ(at(simplified(), IDS_CANCEL), L"\u53D6\u6D88");
  // This word is written alike in both scripts, so it proves the decoding but cannot tell the two
  // tables apart; the checks below do that.
  EXPECT_EQ(at(traditional(), IDS_CANCEL), L"\u53D6\u6D88");
  EXPECT_EQ(at(simplified(), IDS_VANT_CLIENT_TITLE), L"VANT \u5BA2\u6237\u7AEF");
  // Where the scripts differ, the two tables differ: server, password, connect.
  EXPECT_NE(at(simplified(), IDS_STATIC_SERVER).find(L"\u670D\u52A1\u5668"), std::wstring::npos);
  // The traditional table uses another word for server, not the simplified one with its characters
  // converted.
  EXPECT_NE(at(traditional(), IDS_STATIC_SERVER).find(L"\u4F3A\u670D\u5668"), std::wstring::npos);
  EXPECT_NE(at(simplified(), IDS_STATIC_PWD).find(L"\u5BC6\u7801"), std::wstring::npos);
  EXPECT_NE(at(traditional(), IDS_STATIC_PWD).find(L"\u5BC6\u78BC"), std::wstring::npos);
  EXPECT_NE(at(traditional(), IDS_OK).find(L"\u9023\u7DDA"), std::wstring::npos);
}

TEST(Translations, EachTableKeepsToItsScript) {
  // Common characters that exist in only one of the two scripts, pairwise.
  const std::wstring simplified_only =
      L"\u8FD9\u8BF4\u4EEC\u4E2A\u65F6\u8BBE\u7F51\u5F55\u7801\u52A1\u6237\u542F\u52A8\u8F7D"
      L"\u4E3A\u8BA9\u8BA4\u8BC1\u9519\u8BEF\u5173\u95ED\u786E\u8BF7\u9009\u62E9\u8F93\u4E0E"
      L"\u5F00\u8FDB\u53D1\u6570\u636E\u8FDE\u7EBF\u5E94\u4F53\u7B80\u534F\u8FDC\u7EB8\u9875";
  const std::wstring traditional_only =
      L"\u9019\u8AAA\u5011\u500B\u6642\u8A2D\u7DB2\u9304\u78BC\u52D9\u6236\u555F\u52D5\u8F09"
      L"\u70BA\u8B93\u8A8D\u8B49\u932F\u8AA4\u95DC\u9589\u78BA\u8ACB\u9078\u64C7\u8F38\u8207"
      L"\u958B\u9032\u767C\u6578\u64DA\u9023\u7DDA\u61C9\u9AD4\u7C21\u5354\u9060\u7D19\u9801";
  for (size_t i = 0; i < all_ids().size(); ++i) {
    // The string is searched as a set of characters: a single one of them anywhere in the text is
    // a failure.
    EXPECT_EQ(simplified().texts[i].find_first_of(traditional_only), std::wstring::npos)
        << all_ids()[i].name << " (simplified table has a traditional character)";
    EXPECT_EQ(traditional().texts[i].find_first_of(simplified_only), std::wstring::npos)
        << all_ids()[i].name << " (traditional table has a simplified character)";
  }
}

TEST(Translations, KeepThePrintfPlaceholdersInOrder) {
  // Tries the helper on a known text first. If it found nothing at all, the comparisons below
  // would match empty lists and pass.
  EXPECT_EQ(placeholders(L"%d of %ld, 100%% %-5s %.2f"),
            (std::vector<std::wstring>{L"%d", L"%ld", L"%-5s", L"%.2f"}));
  for (size_t i = 0; i < all_ids().size(); ++i) {
    // The order counts as well as the kinds, because the program passes its arguments in one fixed
    // order whatever the language; a "%s" that meets a number would be read as a pointer.
    const auto en = placeholders(english().texts[i]);
    EXPECT_EQ(placeholders(simplified().texts[i]), en) << all_ids()[i].name;
    EXPECT_EQ(placeholders(traditional().texts[i]), en) << all_ids()[i].name;
  }
}

TEST_F(LanguageLoader, MapsTheIndexToItsLibraryAndUnknownToEnglish) {
  const std::wstring folder = program_folder();
  ASSERT_NE(load_language_library(folder, 1), nullptr);
  EXPECT_EQ(load_text(IDS_CANCEL), L"\u53D6\u6D88");
  EXPECT_EQ(load_text(IDS_STATIC_SERVER), L"\u670D\u52A1\u5668\uFF1A");

  ASSERT_NE(load_language_library(folder, 2), nullptr);
  EXPECT_EQ(load_text(IDS_STATIC_SERVER), L"\u4F3A\u670D\u5668\uFF1A");

  // Comes after the traditional library, so 7 has to switch back to English rather than keep what
  // was loaded. Then -1 and 0 must arrive at the same library.
  for (int index : {7, -1, 0}) {
    // The trailing backslash is deliberate: the folder is accepted with or without one.
    ASSERT_NE(load_language_library(folder + L"\\", index), nullptr) << index;
    EXPECT_EQ(load_text(IDS_OK), L"Connect") << index;
    // Compares the module as well as the text, because the program's own table is English too and
    // could supply the same word.
    EXPECT_EQ(::GetModuleHandleW(library_path(0).c_str()), resource_module()) << index;
  }
}

TEST_F(LanguageLoader, KeepsOneLibraryLoaded) {
  const std::wstring folder = program_folder();
  const HMODULE cn = load_language_library(folder, 1);
  ASSERT_NE(cn, nullptr);
  EXPECT_EQ(resource_module(), cn);
  EXPECT_EQ(load_language_library(folder, 1), cn);  // same language: nothing reloaded

  ASSERT_NE(load_language_library(folder, 2), nullptr);
  // The lookup finds a module only while it is loaded in the process, so null proves that the
  // switch released the first library and did not merely stop using it.
  EXPECT_EQ(::GetModuleHandleW(library_path(1).c_str()), nullptr) << "previous not freed";
  EXPECT_NE(::GetModuleHandleW(library_path(2).c_str()), nullptr);

  unload_language_library();
  EXPECT_EQ(::GetModuleHandleW(library_path(2).c_str()), nullptr);
  // With no library loaded, the program itself is the resource module.
  EXPECT_EQ(resource_module(), ::GetModuleHandleW(nullptr));
}

TEST_F(LanguageLoader, MissingLibraryLeavesTheProgramTexts) {
  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring empty_folder = std::wstring(temp) + L"zn_clientlang_no_languages";
  ::CreateDirectoryW(empty_folder.c_str(), nullptr);

  // The folder exists but holds no library, so the load fails and the texts below must come from
  // the program's own table.
  EXPECT_EQ(load_language_library(empty_folder, 1), nullptr);
  EXPECT_EQ(resource_module(), ::GetModuleHandleW(nullptr));
  EXPECT_EQ(load_text(IDS_VANT_CLIENT_TITLE), L"VANT Client");
  EXPECT_EQ(load_text(IDS_PROXY_ERROR_START), L"Error: The client proxy starts failed!");

  // After a successful load, a failed one changes nothing.
  const HMODULE hk = load_language_library(program_folder(), 2);
  ASSERT_NE(hk, nullptr);
  // Asks for a different language than the loaded one, so the call cannot succeed just by finding
  // it already in place.
  EXPECT_EQ(load_language_library(empty_folder, 0), nullptr);
  // The handle must be the same one: a failed switch may not cost the user the language that was
  // working.
  EXPECT_EQ(resource_module(), hk);
  EXPECT_EQ(load_text(IDS_CANCEL), L"\u53D6\u6D88");
  ::RemoveDirectoryW(empty_folder.c_str());
}

TEST_F(LanguageLoader, IdMissingFromTheLibraryComesFromTheProgram) {
  ASSERT_NE(load_language_library(program_folder(), 1), nullptr);
  // Reading from one module does not fall back and yields an empty text, while load_text goes on
  // to the program's table.
  EXPECT_EQ(load_text_from(resource_module(), IDS_TEST_PROGRAM_ONLY), L"");
  EXPECT_EQ(load_text(IDS_TEST_PROGRAM_ONLY), L"only in the program");
  // A key the library does have must still come from it: the fallback works per text and does not
  // replace the library.
  EXPECT_EQ(load_text(IDS_OK), L"\u8FDE\u63A5");
  // An id found nowhere gives an empty text, not an error.
  EXPECT_EQ(load_text(64999), L"");  // in neither
}
