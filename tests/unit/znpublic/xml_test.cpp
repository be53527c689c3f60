// ZNXml over the system's DOM document: opening, typed reads that write their defaults back,
// containers, element-only counting, saving in the declared code page, and DOM failures
// reaching the caller as _com_error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZNXml.h"
#include "win/handles/handles.h"

using ZNXml::CZNXml;
using ZNXml::CZNXmlNode;
using ZNXml::CZNXmlNodePtr;

namespace {

// The node's markup without the line breaks and indents some DOMs add between elements.
std::wstring xml_of(const CZNXmlNode& node) {
  // GetAddress gives the DOM call the wrapper's own BSTR slot, so raw frees the returned string
  // when the function ends.
  _bstr_t raw;
  EXPECT_EQ(node.GetDOMNode()->get_xml(raw.GetAddress()), S_OK);
  std::wstring text;
  // A _bstr_t that holds no string converts to a null pointer, hence the test of p before it is
  // dereferenced. Spaces are kept, so expected markup in the tests must match them exactly.
  for (const wchar_t* p = raw; p && *p; ++p)
    if (*p != L'\r' && *p != L'\n' && *p != L'\t') text += *p;
  return text;
}

std::string read_bytes(const std::wstring& path) {
  znwin::unique_file file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  // A file that cannot be opened reads as an empty string, so the caller's check on the content
  // fails instead of this helper.
  if (!file) return {};
  std::string bytes(::GetFileSize(file.get(), nullptr), '\0');
  DWORD got = 0;
  ::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  // The count from ReadFile decides the final length: a failed read leaves got at 0 and the result
  // empty, never a block of zero bytes.
  bytes.resize(got);
  return bytes;
}

void write_bytes(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS truncates an existing file. The share mode is 0, so nobody else can open the
  // file until this handle closes at the end of the function.
  znwin::unique_file file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        0, nullptr));
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(file);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr));
}

class XmlTest : public testing::Test {
 protected:
  void SetUp() override {
    // COM is set up anew for each test. The locals of a test body are destroyed before TearDown
    // runs, so their DOM pointers are released before CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    // Process id and tick count keep parallel and repeated runs apart. CreateDirectoryW fails on
    // an existing name, so a clash stops the test in set-up rather than mixing files.
    dir_ = std::wstring(temp) + L"znxml-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::GetTickCount());
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr));
  }
  void TearDown() override {
    // The files go first because RemoveDirectoryW takes only an empty directory. Names that were
    // registered but never created just fail to delete, which is ignored.
    for (const std::wstring& f : files_) ::DeleteFileW(f.c_str());
    ::RemoveDirectoryW(dir_.c_str());
    ::CoUninitialize();
  }
  // Only registers the name for removal and returns the full path; it creates nothing. Tests rely
  // on that when they need a path with no file behind it.
  std::wstring file(const wchar_t* name) {
    files_.push_back(dir_ + L"\\" + name);
    return files_.back();
  }
  // The first element found by `path` in a document parsed from `text`.
  CZNXmlNodePtr node_in(CZNXml& doc, const wchar_t* text, const wchar_t* path) {
    // These are EXPECTs because the ASSERT macros return without a value, which a function
    // returning a node cannot do. The document passed in must not be open yet, as a second open is
    // refused.
    EXPECT_TRUE(doc.OpenXml(text)) << doc.GetLastError();
    CZNXmlNodePtr node = doc.SelectSingleNode(path);
    EXPECT_FALSE(node->IsNull()) << path;
    return node;
  }

  std::wstring dir_;
  std::vector<std::wstring> files_;
};

constexpr char kGbDeclaration[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";

TEST_F(XmlTest, MissingFileStartsADocumentThatSavesWithDeclarationAndRoot) {
  const std::wstring path = file(L"new.xml");
  CZNXml doc;
  ASSERT_TRUE(doc.Open(path.c_str()));
  // No file existed, so this root name comes from the class itself.
  EXPECT_EQ(doc.GetRoot()->GetName(), L"xmlRoot");
  ASSERT_TRUE(doc.Save());  // to the file given to Open

  const std::string bytes = read_bytes(path);
  // The array size counts the terminating zero, so one is taken off to compare just the
  // declaration. substr from 0 is valid even when bytes is empty.
  EXPECT_EQ(bytes.substr(0, sizeof(kGbDeclaration) - 1), kGbDeclaration) << bytes;
  EXPECT_NE(bytes.find("<xmlRoot/>"), std::string::npos) << bytes;
}

TEST_F(XmlTest, SaveWritesTheDeclaredCodePage) {
  const std::wstring path = file(L"gb.xml");
  CZNXml doc;
  ASSERT_TRUE(doc.Open(path.c_str()));
  // U+4E2D U+6587 are D6D0 CEC4 in GB2312; U+0E01 (Thai) is not in it
  ASSERT_TRUE(doc.GetRoot()->GetChild(L"name")->SetString(L"\u4e2d\u6587"));
  // 0x0E01 is 3585 in decimal. A DOM may write the reference in either base, so both spellings are
  // accepted below.
  ASSERT_TRUE(doc.GetRoot()->GetChild(L"other")->SetString(L"\u0e01"));
  ASSERT_TRUE(doc.Save());

  const std::string bytes = read_bytes(path);
  EXPECT_EQ(bytes.substr(0, sizeof(kGbDeclaration) - 1), kGbDeclaration) << bytes;
  EXPECT_NE(bytes.find("<name>\xd6\xd0\xce\xc4</name>"), std::string::npos) << bytes;
  // kept as a character reference, not replaced by a default character
  const bool referenced = bytes.find("<other>&#3585;</other>") != std::string::npos ||
                          bytes.find("<other>&#xE01;</other>") != std::string::npos;
  EXPECT_TRUE(referenced) << bytes;
}

TEST_F(XmlTest, SaveFailsWithoutATarget) {
  CZNXml doc;
  // The path is registered even though the save must fail, so a file written by mistake would
  // still be removed.
  EXPECT_FALSE(doc.Save(file(L"never.xml").c_str())) << "no document";
  ASSERT_TRUE(doc.OpenXml(L"<r/>"));
  EXPECT_FALSE(doc.Save()) << "OpenXml leaves no file name";
  EXPECT_FALSE(doc.Save((dir_ + L"\\missing\\x.xml").c_str()));
}

TEST_F(XmlTest, OpenWhileOpenFailsAndKeepsTheDocument) {
  CZNXml doc;
  ASSERT_TRUE(doc.OpenXml(L"<a><b/></a>"));
  // other.xml does not exist, and a missing file would normally open as a new document. The
  // failure therefore comes from the document already open.
  EXPECT_FALSE(doc.Open(file(L"other.xml").c_str()));
  EXPECT_FALSE(doc.OpenXml(L"<c/>"));
  EXPECT_FALSE(doc.SelectSingleNode(L"/a/b")->IsNull());

  // Close is what makes the object ready for another open.
  doc.Close();
  EXPECT_TRUE(doc.OpenXml(L"<c/>"));
  EXPECT_EQ(doc.GetRoot()->GetName(), L"c");
}

TEST_F(XmlTest, UnparsableInputFailsWithTheParsersReason) {
  const std::wstring path = file(L"broken.xml");
  // b is still open when the end tag of a arrives, so the markup is not well formed.
  write_bytes(path, "<a><b></a>");
  CZNXml doc;
  EXPECT_FALSE(doc.Open(path.c_str()));
  EXPECT_FALSE(doc.GetLastError().empty());
  EXPECT_FALSE(doc.OpenXml(L"<a>"));
  EXPECT_FALSE(doc.GetLastError().empty());

  // a failed open leaves no document behind
  ASSERT_TRUE(doc.OpenXml(L"<ok/>"));
  // A successful open also clears the message of the failure before it.
  EXPECT_TRUE(doc.GetLastError().empty());
}

TEST_F(XmlTest, GetChildCreatesOnceAndThenFindsIt) {
  CZNXml doc;
  ASSERT_TRUE(doc.OpenXml(L"<r/>"));
  CZNXmlNodePtr root = doc.GetRoot();
  CZNXmlNodePtr first = root->GetChild(L"item");
  CZNXmlNodePtr second = root->GetChild(L"item");
  // Two lookups by the same name left one item: the first call added it and the second found it.
  EXPECT_EQ(xml_of(*root), L"<r><item/></r>");
  // Wine hands out a new COM object per lookup, so identity is shown through the DOM
  ASSERT_TRUE(first->SetString(L"via first"));
  EXPECT_EQ(second->GetString(), L"via first");
}

// One typed read on <v>stored</v>: what it returns and what the element holds afterwards.
struct TypedRead {
  const char* name;
  const wchar_t* stored;
  // Each case wraps its own getter and default, so getters with different return types fit one
  // table.
  std::function<std::wstring(CZNXmlNode&)> read;  // the result, as text
  const wchar_t* result;
  const wchar_t* after;
};

TEST_F(XmlTest, TypedReadsWriteMissingDefaultsBack) {
  // std::to_wstring prints six decimals, so 2.5 becomes 2.500000. The values used are exact in
  // binary, so no rounding shows in the comparison.
  auto num = [](double v) { return std::to_wstring(v); };
  // Empty text takes the default and stores it. Text that is not a number reads as 0, not as the
  // default, and stays as it was. For truth values the match is exact: TRUE counts as unknown, so
  // with a default of false it reads as false and is overwritten.
  const TypedRead cases[] = {
      {"int empty", L"", [](CZNXmlNode& n) { return std::to_wstring(n.GetInt(5)); }, L"5", L"5"},
      {"int abc", L"abc", [](CZNXmlNode& n) { return std::to_wstring(n.GetInt(5)); }, L"0", L"abc"},
      {"int value", L"-12", [](CZNXmlNode& n) { return std::to_wstring(n.GetInt(5)); }, L"-12",
       L"-12"},
      {"bool other", L"yes", [](CZNXmlNode& n) { return std::to_wstring(n.GetBOOL(true)); }, L"1",
       L"true"},
      {"bool other false", L"TRUE",
       [](CZNXmlNode& n) { return std::to_wstring(n.GetBOOL(false)); }, L"0", L"false"},
      {"bool empty", L"", [](CZNXmlNode& n) { return std::to_wstring(n.GetBOOL(true)); }, L"1",
       L"true"},
      {"bool stored false", L"false",
       [](CZNXmlNode& n) { return std::to_wstring(n.GetBOOL(true)); }, L"0", L"false"},
      {"string empty", L"", [](CZNXmlNode& n) { return n.GetString(L"dflt"); }, L"dflt", L"dflt"},
      {"string value", L"x", [](CZNXmlNode& n) { return n.GetString(L"dflt"); }, L"x", L"x"},
      {"string no default", L"", [](CZNXmlNode& n) { return n.GetString(); }, L"", L""},
      {"float empty", L"", [&](CZNXmlNode& n) { return num(n.GetFloat(2.5)); }, L"2.500000",
       L"2.5"},
      {"float value", L"1.25", [&](CZNXmlNode& n) { return num(n.GetFloat(9)); }, L"1.250000",
       L"1.25"},
      {"float abc", L"abc", [&](CZNXmlNode& n) { return num(n.GetFloat(9)); }, L"0.000000",
       L"abc"},
  };
  for (const TypedRead& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document per case keeps one case's write-back out of the next.
    CZNXml doc;
    CZNXmlNodePtr v = node_in(doc, (std::wstring(L"<r><v>") + c.stored + L"</v></r>").c_str(),
                              L"/r/v");
    EXPECT_EQ(c.read(*v), c.result);
    // Must follow the read, since it checks what that read left behind. GetString without a
    // default adds no text of its own.
    EXPECT_EQ(v->GetString(), c.after);
  }
}

TEST_F(XmlTest, WritesFormatNumbersAndTruthValues) {
  CZNXml doc;
  CZNXmlNodePtr v = node_in(doc, L"<r><v/></r>", L"/r/v");
  // 0.1f is not exactly 0.1, so the short text expected below shows that the extra digits of the
  // float are not written.
  ASSERT_TRUE(v->SetFloat(0.1f));
  EXPECT_EQ(v->GetString(), L"0.1");
  ASSERT_TRUE(v->SetInt(-3));
  EXPECT_EQ(v->GetString(), L"-3");
  ASSERT_TRUE(v->SetBOOL(false));
  EXPECT_EQ(v->GetString(), L"false");
}

TEST_F(XmlTest, AContainerNeverReadsOrWritesItsChildrensText) {
  CZNXml doc;
  CZNXmlNodePtr v = node_in(doc, L"<r><v>own<c>inner</c></v></r>", L"/r/v");
  // One element child makes v a container: its own text is not returned, the default is. The
  // markup check below proves that none of these reads stored a default.
  EXPECT_EQ(v->GetString(L"dflt"), L"dflt");
  EXPECT_EQ(v->GetString(), L"");
  EXPECT_EQ(v->GetInt(7), 7);
  EXPECT_FALSE(v->GetBOOL(false));
  EXPECT_FALSE(v->SetString(L"lost"));
  EXPECT_EQ(xml_of(*v), L"<v>own<c>inner</c></v>") << "children untouched";
  EXPECT_TRUE(v->HasChildren());
}

TEST_F(XmlTest, ListsCountAndIndexElementsOnly) {
  CZNXml doc;
  // r has four child nodes but two elements. b is the third node, yet has index 1 in the list
  // because text and comments are skipped.
  CZNXmlNodePtr r = node_in(doc, L"<r><a/>text<b/><!--c--></r>", L"/r");
  auto children = r->GetChildren();
  EXPECT_EQ(children->GetCount(), 2);
  EXPECT_EQ(children->GetItem(1)->GetName(), L"b");
  EXPECT_EQ((*children)[0]->GetName(), L"a");
  // 2 is the first index past the end. Indexes out of range give a null node, not an exception.
  EXPECT_TRUE(children->GetItem(2)->IsNull());
  EXPECT_TRUE(children->GetItem(-1)->IsNull());
  EXPECT_FALSE((*children)[L"b"]->IsNull());
  // The lookup goes by element name, so the content of the text node does not match.
  EXPECT_TRUE(children->GetItem(L"text")->IsNull());
  EXPECT_FALSE(doc.SelectSingleNode(L"/r/a")->HasChildren());
}

TEST_F(XmlTest, RemoveChildrenKeepsTheText) {
  CZNXml doc;
  CZNXmlNodePtr r = node_in(doc, L"<r><a/>t<b/><c>x</c></r>", L"/r");
  EXPECT_TRUE(r->RemoveChildren());
  EXPECT_EQ(xml_of(*r), L"<r>t</r>");
  // The result tells whether anything was removed, so a second call reports false.
  EXPECT_FALSE(r->RemoveChildren()) << "no element child left";
}

TEST_F(XmlTest, RemoveTakesTheNodeFromItsParentOnce) {
  CZNXml doc;
  CZNXmlNodePtr b = node_in(doc, L"<r><a/><b/></r>", L"/r/b");
  EXPECT_TRUE(b->Remove());
  EXPECT_EQ(xml_of(*doc.GetRoot()), L"<r><a/></r>");
  EXPECT_FALSE(b->Remove()) << "detached";
}

TEST_F(XmlTest, AttributesReadWithDefaultsSetAndDelete) {
  CZNXml doc;
  CZNXmlNodePtr v = node_in(doc, L"<r><v k=\"1\"/></r>", L"/r/v");
  EXPECT_EQ(v->GetAttribute(L"k", L"9"), L"1");
  // A missing attribute is created with the default by the read itself, which is why m appears in
  // the markup below though only k is set.
  EXPECT_EQ(v->GetAttribute(L"m", L"9"), L"9");
  EXPECT_TRUE(v->SetAttribute(L"k", L"2"));
  EXPECT_EQ(xml_of(*v), L"<v k=\"2\" m=\"9\"/>");
  EXPECT_TRUE(v->DelAttribute(L"k"));
  EXPECT_EQ(xml_of(*v), L"<v m=\"9\"/>");
}

TEST_F(XmlTest, QueriesAreXPath) {
  CZNXml doc;
  ASSERT_TRUE(doc.OpenXml(L"<r><i k=\"1\"/><i k=\"2\"/><i k=\"3\"/></r>"));
  // XPath compares the attribute as a number, so 2 and 3 match and 1 does not.
  EXPECT_EQ(doc.SelectNodes(L"//i[@k>1]")->GetCount(), 2);
  EXPECT_EQ(doc.SelectSingleNode(L"/r/i[last()]")->GetAttribute(L"k", L""), L"3");
  EXPECT_TRUE(doc.SelectSingleNode(L"/r/none")->IsNull());
}

TEST_F(XmlTest, DomFailuresReachTheCallerAsComErrors) {
  CZNXml doc;
  CZNXmlNode null_node;
  // Caught by hand because the error code matters too; EXPECT_THROW would check only the type.
  try {
    null_node.GetName();
    ADD_FAILURE() << "no exception for a null node";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  EXPECT_THROW(doc.GetRoot(), _com_error) << "no document";

  ASSERT_TRUE(doc.OpenXml(L"<r>t</r>"));
  // A malformed query throws, unlike a valid one without a match, which gives a null node.
  EXPECT_THROW(doc.SelectSingleNode(L"//["), _com_error);
  // A text node is a valid result of a query but has no attributes, so the attribute read has to
  // throw.
  CZNXmlNodePtr text = doc.SelectSingleNode(L"/r/text()");
  ASSERT_FALSE(text->IsNull());
  EXPECT_THROW(text->GetAttribute(L"k", L""), _com_error) << "not an element";
}

}  // namespace
