// ZNXml: CZNXml, CZNXmlNode, CZNXmlNodes over the system's MSXML DOM document.
//
// Every exported member catches _com_error inside the library and returns its HRESULT; the
// inline members of ZNXml.h raise it again in the caller's module (see the header).
//
// Saving: a document declares its encoding (new documents say GB2312). Some DOMs cannot write
// every encoding they are asked for: Wine's reports success and leaves the output cut short
// or in UTF-8. Before saving, a probe document in the same encoding is saved into memory;
// when the DOM fails it and the encoding is a Windows code page we know, the document is
// serialised by the DOM and written through that code page here.
#include "ZNXml.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <locale>
#include <sstream>
#include <string_view>
#include <vector>

#include "win/handles/handles.h"

namespace ZNXml {
namespace {

const CLSID kDomDocumentClsid = {
    0x2933bf90, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
const IID kDocument2Iid = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

inline const IID& ElementIid() { return IID_IXMLDOMElement; }
inline const IID& Document2Iid() { return kDocument2Iid; }
inline const IID& ParseErrorIid() { return IID_IXMLDOMParseError; }
inline const IID& StreamIid() { return IID_IStream; }
typedef _com_ptr_t<_com_IIID_getter<IStream, StreamIid>> StreamRef;
typedef _com_ptr_t<_com_IIID_getter<IXMLDOMElement, ElementIid>> ElementRef;
typedef _com_ptr_t<_com_IIID_getter<IXMLDOMDocument2, Document2Iid>> Document2Ref;
typedef _com_ptr_t<_com_IIID_getter<IXMLDOMParseError, ParseErrorIid>> ParseErrorRef;
using detail::DocumentRef;
using detail::NodeListRef;
using detail::NodeRef;

constexpr wchar_t kNewDeclaration[] = L"version=\"1.0\" encoding=\"GB2312\"";

void check(HRESULT hr) {
  if (FAILED(hr)) throw _com_error(hr);
}

// Runs `body`, turning a DOM failure into its HRESULT.
template <typename F>
HRESULT guarded(F&& body) {
  try {
    body();
    return S_OK;
  } catch (const _com_error& e) {
    return FAILED(e.Error()) ? e.Error() : E_FAIL;
  }
}

std::wstring to_wstring(const _bstr_t& text) {
  const wchar_t* p = static_cast<const wchar_t*>(text);
  return p ? std::wstring(p, text.length()) : std::wstring();
}

std::vector<NodeRef> element_children(const NodeRef& node) {
  NodeListRef list;
  check(node->get_childNodes(&list));
  long count = 0;
  check(list->get_length(&count));
  std::vector<NodeRef> elements;
  for (long i = 0; i < count; ++i) {
    NodeRef child;
    check(list->get_item(i, &child));
    DOMNodeType type = NODE_INVALID;
    if (child) check(child->get_nodeType(&type));
    if (type == NODE_ELEMENT) elements.push_back(child);
  }
  return elements;
}

// Elements of a list, in order.
std::vector<NodeRef> elements_of(const NodeListRef& list) {
  long count = 0;
  check(list->get_length(&count));
  std::vector<NodeRef> elements;
  for (long i = 0; i < count; ++i) {
    NodeRef item;
    check(list->get_item(i, &item));
    DOMNodeType type = NODE_INVALID;
    if (item) check(item->get_nodeType(&type));
    if (type == NODE_ELEMENT) elements.push_back(item);
  }
  return elements;
}

// A container's text is its children's: never read or written through it.
std::wstring read_text(const NodeRef& node) {
  if (!element_children(node).empty()) return {};
  _bstr_t text;
  check(node->get_text(text.GetAddress()));
  return to_wstring(text);
}

bool write_text(const NodeRef& node, const wchar_t* text) {
  if (!element_children(node).empty()) return false;
  return SUCCEEDED(node->put_text(_bstr_t(text ? text : L"")));
}

std::wstring format_number(double value) {
  std::wostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::wstring format_number(float value) {
  std::wostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

CZNXmlNodePtr make_node(IXMLDOMNode* node) { return std::make_unique<CZNXmlNode>(node); }

// The system's text for a failure, as _com_error::ErrorMessage gives it; that one formats its
// fallback with swprintf_s, which Windows XP's C runtime lacks.
std::wstring system_text(HRESULT hr) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                                   static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  znwin::unique_hlocal owner(text);
  std::wstring out(text && n ? text : L"");
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
  if (!out.empty()) return out;
  wchar_t code[40];
  std::swprintf(code, 40, L"Unknown error 0x%0lX", static_cast<unsigned long>(hr));
  return code;
}

// Why an open failed: the parser's reason, else the system's text for the failure.
std::wstring failure_reason(const DocumentRef& doc, HRESULT hr) {
  std::wstring reason;
  if (doc) {
    guarded([&] {
      ParseErrorRef error;
      check(doc->get_parseError(&error));
      _bstr_t text;
      check(error->get_reason(text.GetAddress()));
      reason = to_wstring(text);
    });
  }
  if (reason.empty()) reason = system_text(hr);
  return reason;
}

// The value of encoding="..." in an XML declaration's text (wide or narrow), lower-cased;
// empty when there is none.
template <typename Char>
std::wstring declared_encoding(std::basic_string_view<Char> text) {
  constexpr Char kKey[] = {'e', 'n', 'c', 'o', 'd', 'i', 'n', 'g'};
  const std::basic_string_view<Char> key(kKey, 8);
  std::size_t at = text.find(key);
  if (at == text.npos) return {};
  at += key.size();
  auto skip_blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' ||
                                text[at] == '\n'))
      ++at;
  };
  skip_blanks();
  if (at >= text.size() || text[at] != '=') return {};
  ++at;
  skip_blanks();
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return {};
  const Char quote = text[at++];
  const std::size_t end = text.find(quote, at);
  if (end == text.npos) return {};
  std::wstring name;
  for (std::size_t i = at; i < end; ++i) {
    const auto c = static_cast<wchar_t>(text[i]);
    name.push_back(c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
  }
  return name;
}

// Encodings we can write ourselves: ASCII-compatible Windows code pages.
UINT code_page_of(const std::wstring& encoding) {
  static const struct {
    const wchar_t* name;
    UINT code_page;
  } kTable[] = {{L"gb2312", 936}, {L"gbk", 936}, {L"gb18030", 54936}, {L"big5", 950}};
  for (const auto& row : kTable)
    if (encoding == row.name) return row.code_page;
  return 0;
}

// The document's XML declaration, or null.
NodeRef declaration_of(const DocumentRef& doc) {
  NodeRef first;
  check(doc->get_firstChild(&first));
  if (!first) return nullptr;
  DOMNodeType type = NODE_INVALID;
  check(first->get_nodeType(&type));
  if (type != NODE_PROCESSING_INSTRUCTION) return nullptr;
  _bstr_t name;
  check(first->get_nodeName(name.GetAddress()));
  return to_wstring(name) == L"xml" ? first : nullptr;
}

// Whether `bytes` start with a declaration that names `encoding`.
bool declares(std::string_view bytes, const std::wstring& encoding) {
  if (bytes.substr(0, 5) != "<?xml") return false;
  const std::size_t end = bytes.find("?>");
  return end != bytes.npos && declared_encoding(bytes.substr(0, end)) == encoding;
}

// Owns a lock of a global memory block.
class GlobalLockScope {
 public:
  explicit GlobalLockScope(HGLOBAL block) : block_(block), data_(::GlobalLock(block)) {}
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;
  ~GlobalLockScope() {
    if (data_) ::GlobalUnlock(block_);
  }
  const char* data() const { return static_cast<const char*>(data_); }

 private:
  HGLOBAL block_;
  void* data_;
};

// Whether the DOM itself writes `encoding`: a small document declaring it, holding a character
// of that code page, is saved into memory and must come out declared and encoded so. (Wine's
// DOM reports success for encodings it cannot write and leaves the output cut or in UTF-8.)
bool dom_writes(const std::wstring& encoding, UINT code_page) {
  constexpr wchar_t kProbe[] = L"\u4e2d";  // in GB2312, GBK, GB18030 and Big5 alike
  char expected[8];
  BOOL missing = FALSE;
  const int n = ::WideCharToMultiByte(code_page, 0, kProbe, 1, expected, sizeof(expected),
                                      nullptr, code_page == 54936 ? nullptr : &missing);
  if (n <= 0 || missing) return false;

  DocumentRef probe;
  check(probe.CreateInstance(kDomDocumentClsid, nullptr, CLSCTX_INPROC_SERVER));
  IXMLDOMProcessingInstruction* raw = nullptr;
  check(probe->createProcessingInstruction(
      _bstr_t(L"xml"), _bstr_t((L"version=\"1.0\" encoding=\"" + encoding + L"\"").c_str()), &raw));
  NodeRef declaration(raw, false);
  NodeRef appended;
  check(probe->appendChild(declaration, &appended));
  ElementRef element;
  check(probe->createElement(_bstr_t(L"p"), &element));
  check(element->put_text(_bstr_t(kProbe)));
  check(probe->appendChild(element, &appended));

  StreamRef stream;
  check(::CreateStreamOnHGlobal(nullptr, TRUE, &stream));  // the stream frees its block
  if (FAILED(probe->save(_variant_t(static_cast<IUnknown*>(stream.GetInterfacePtr())))))
    return false;
  HGLOBAL block = nullptr;
  check(::GetHGlobalFromStream(stream, &block));
  STATSTG stat{};
  check(stream->Stat(&stat, STATFLAG_NONAME));
  GlobalLockScope lock(block);
  if (!lock.data()) return false;
  const std::string_view bytes(lock.data(), static_cast<std::size_t>(stat.cbSize.QuadPart));
  return declares(bytes, encoding) &&
         bytes.find("<p>" + std::string(expected, n) + "</p>") != bytes.npos;
}

// UTF-16 to the code page; a character the code page lacks becomes a character reference.
bool encode(const std::wstring& text, UINT code_page, std::string& out) {
  if (text.empty()) return true;
  if (text.size() > INT_MAX / 4) return false;
  // GB18030 holds every character and takes no default-character flags.
  const bool lossless = code_page == 54936;
  const DWORD flags = lossless ? 0 : WC_NO_BEST_FIT_CHARS;
  std::string bytes(text.size() * 4, '\0');
  BOOL lost = FALSE;
  int n = ::WideCharToMultiByte(code_page, flags, text.data(), static_cast<int>(text.size()),
                                bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                lossless ? nullptr : &lost);
  if (n <= 0) return false;
  if (!lost) {
    bytes.resize(n);
    out += bytes;
    return true;
  }
  for (std::size_t i = 0; i < text.size();) {
    std::size_t units = 1;
    unsigned long code = text[i];
    if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) {
      units = 2;
      code = 0x10000 + ((code - 0xd800) << 10) + (text[i + 1] - 0xdc00);
    }
    char one[8];
    BOOL missing = FALSE;
    int k = ::WideCharToMultiByte(code_page, flags, text.data() + i, static_cast<int>(units),
                                  one, sizeof(one), nullptr, &missing);
    if (k > 0 && !missing) {
      out.append(one, k);
    } else {
      out += "&#" + std::to_string(code) + ";";
    }
    i += units;
  }
  return true;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
  znwin::unique_file file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
         written == bytes.size();
}

// The document as text: its declaration as the document holds it, then the rest as the DOM
// serialises it. (The DOM's own text may drop the encoding from the declaration, and Wine's
// child list of a document with a declaration is incomplete, so the declaration is cut off
// the DOM's text and written anew.)
std::wstring serialise(const DocumentRef& doc, const std::wstring& declaration) {
  _bstr_t xml;
  check(doc->get_xml(xml.GetAddress()));
  std::wstring body = to_wstring(xml);
  if (body.compare(0, 5, L"<?xml") == 0 && body.size() > 5 &&
      (body[5] == L' ' || body[5] == L'\t' || body[5] == L'\r' || body[5] == L'\n' ||
       body[5] == L'?')) {
    const std::size_t end = body.find(L"?>");
    if (end != std::wstring::npos) {
      const std::size_t start = body.find_first_not_of(L" \t\r\n", end + 2);
      body.erase(0, start == std::wstring::npos ? body.size() : start);
    }
  }
  return L"<?xml " + declaration + L"?>\r\n" + body;
}

}  // namespace

// ---- CZNXmlNode ---------------------------------------------------------------------------

CZNXmlNode::CZNXmlNode() = default;
CZNXmlNode::CZNXmlNode(IXMLDOMNode* node) : node_(node) {}
CZNXmlNode::CZNXmlNode(const CZNXmlNode&) = default;
CZNXmlNode& CZNXmlNode::operator=(const CZNXmlNode&) = default;
CZNXmlNode::~CZNXmlNode() = default;

bool CZNXmlNode::IsNull() const { return node_ == nullptr; }
IXMLDOMNode* CZNXmlNode::GetDOMNode() const { return node_.GetInterfacePtr(); }

HRESULT CZNXmlNode::GetName_(std::wstring& out) const {
  return guarded([&] {
    _bstr_t name;
    check(node_->get_nodeName(name.GetAddress()));
    out = to_wstring(name);
  });
}

HRESULT CZNXmlNode::GetChild_(const wchar_t* name, CZNXmlNodePtr& out) {
  return guarded([&] {
    NodeRef found;
    check(node_->selectSingleNode(_bstr_t(name), &found));
    if (!found) {
      DocumentRef doc;
      check(node_->get_ownerDocument(&doc));
      ElementRef element;
      check(doc->createElement(_bstr_t(name), &element));
      check(node_->appendChild(element, &found));
    }
    out = make_node(found);
  });
}

HRESULT CZNXmlNode::GetChildren_(CZNXmlNodesPtr& out) const {
  return guarded([&] {
    NodeListRef list;
    check(node_->get_childNodes(&list));
    out = std::make_unique<CZNXmlNodes>(list);
  });
}

HRESULT CZNXmlNode::HasChildren_(bool& out) const {
  return guarded([&] { out = !element_children(node_).empty(); });
}

HRESULT CZNXmlNode::Remove_(bool& out) {
  return guarded([&] {
    NodeRef parent;
    check(node_->get_parentNode(&parent));
    NodeRef removed;
    out = parent && SUCCEEDED(parent->removeChild(node_, &removed));
  });
}

HRESULT CZNXmlNode::RemoveChildren_(bool& out) {
  return guarded([&] {
    // a snapshot: the DOM's child list is live
    const std::vector<NodeRef> children = element_children(node_);
    out = !children.empty();
    for (const NodeRef& child : children) {
      NodeRef removed;
      if (FAILED(node_->removeChild(child, &removed))) out = false;
    }
  });
}

HRESULT CZNXmlNode::GetString_(const wchar_t* defaultValue, std::wstring& out) {
  return guarded([&] {
    out = read_text(node_);
    if (out.empty() && defaultValue) {
      write_text(node_, defaultValue);
      out = defaultValue;
    }
  });
}

HRESULT CZNXmlNode::GetBOOL_(bool defaultValue, bool& out) {
  return guarded([&] {
    const std::wstring text = read_text(node_);
    if (text == L"true" || text == L"false") {
      out = text == L"true";
    } else {
      write_text(node_, defaultValue ? L"true" : L"false");
      out = defaultValue;
    }
  });
}

HRESULT CZNXmlNode::GetInt_(int defaultValue, int& out) {
  return guarded([&] {
    const std::wstring text = read_text(node_);
    if (text.empty()) {
      write_text(node_, std::to_wstring(defaultValue).c_str());
      out = defaultValue;
      return;
    }
    // decimal prefix, as atoi reads it; out of range is clamped rather than wrapped
    const long long value = std::wcstoll(text.c_str(), nullptr, 10);
    out = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
  });
}

HRESULT CZNXmlNode::GetFloat_(double defaultValue, double& out) {
  return guarded([&] {
    const std::wstring text = read_text(node_);
    if (text.empty()) {
      write_text(node_, format_number(defaultValue).c_str());
      out = defaultValue;
      return;
    }
    std::wistringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    out = (in >> value) ? value : 0.0;
  });
}

HRESULT CZNXmlNode::SetString_(const wchar_t* text, bool& out) {
  return guarded([&] { out = write_text(node_, text); });
}

HRESULT CZNXmlNode::SetFloat_(float value, bool& out) {
  return guarded([&] { out = write_text(node_, format_number(value).c_str()); });
}

HRESULT CZNXmlNode::GetAttribute_(const wchar_t* name, const wchar_t* defaultValue,
                                  std::wstring& out) {
  return guarded([&] {
    ElementRef element;
    check(node_.QueryInterface(IID_IXMLDOMElement, &element));
    _variant_t value;
    check(element->getAttribute(_bstr_t(name), &value));
    if (value.vt == VT_BSTR) {
      out = value.bstrVal ? value.bstrVal : L"";
      return;
    }
    out = defaultValue ? defaultValue : L"";
    check(element->setAttribute(_bstr_t(name), _variant_t(out.c_str())));
  });
}

HRESULT CZNXmlNode::SetAttribute_(const wchar_t* name, const wchar_t* value, bool& out) {
  return guarded([&] {
    ElementRef element;
    check(node_.QueryInterface(IID_IXMLDOMElement, &element));
    out = SUCCEEDED(element->setAttribute(_bstr_t(name), _variant_t(value ? value : L"")));
  });
}

HRESULT CZNXmlNode::DelAttribute_(const wchar_t* name, bool& out) {
  return guarded([&] {
    ElementRef element;
    check(node_.QueryInterface(IID_IXMLDOMElement, &element));
    out = SUCCEEDED(element->removeAttribute(_bstr_t(name)));
  });
}

// ---- CZNXmlNodes --------------------------------------------------------------------------

CZNXmlNodes::CZNXmlNodes() = default;
CZNXmlNodes::CZNXmlNodes(IXMLDOMNodeList* list) : list_(list) {}
CZNXmlNodes::CZNXmlNodes(const CZNXmlNodes&) = default;
CZNXmlNodes& CZNXmlNodes::operator=(const CZNXmlNodes&) = default;
CZNXmlNodes::~CZNXmlNodes() = default;

bool CZNXmlNodes::IsNull() const { return list_ == nullptr; }

HRESULT CZNXmlNodes::GetCount_(int& out) const {
  return guarded([&] { out = static_cast<int>(elements_of(list_).size()); });
}

HRESULT CZNXmlNodes::GetItem_(int index, CZNXmlNodePtr& out) const {
  return guarded([&] {
    const std::vector<NodeRef> elements = elements_of(list_);
    out = index >= 0 && static_cast<std::size_t>(index) < elements.size()
              ? make_node(elements[index])
              : make_node(nullptr);
  });
}

HRESULT CZNXmlNodes::GetItem_(const wchar_t* name, CZNXmlNodePtr& out) const {
  return guarded([&] {
    out = make_node(nullptr);
    if (!name) return;
    for (const NodeRef& element : elements_of(list_)) {
      _bstr_t element_name;
      check(element->get_nodeName(element_name.GetAddress()));
      if (to_wstring(element_name) == name) {
        out = make_node(element);
        return;
      }
    }
  });
}

// ---- CZNXml -------------------------------------------------------------------------------

CZNXml::CZNXml() = default;
CZNXml::~CZNXml() = default;

HRESULT CZNXml::Create() {
  return guarded([&] {
    DocumentRef doc;
    check(doc.CreateInstance(kDomDocumentClsid, nullptr, CLSCTX_INPROC_SERVER));
    check(doc->put_async(VARIANT_FALSE));
    check(doc->put_preserveWhiteSpace(VARIANT_FALSE));
    check(doc->put_validateOnParse(VARIANT_FALSE));
    // older DOMs default to their own pattern language
    Document2Ref doc2;
    if (SUCCEEDED(doc.QueryInterface(kDocument2Iid, &doc2)))
      check(doc2->setProperty(_bstr_t(L"SelectionLanguage"), _variant_t(L"XPath")));
    doc_ = doc;
  });
}

bool CZNXml::Open(const wchar_t* file) {
  if (doc_ || !file) return false;
  const HRESULT hr = guarded([&] {
    check(Create());
    if (IsFileExist(file)) {
      VARIANT_BOOL loaded = VARIANT_FALSE;
      check(doc_->load(_variant_t(file), &loaded));
      if (!loaded) throw _com_error(S_FALSE);
    } else {
      IXMLDOMProcessingInstruction* raw = nullptr;
      check(doc_->createProcessingInstruction(_bstr_t(L"xml"), _bstr_t(kNewDeclaration), &raw));
      NodeRef declaration(raw, false);  // takes the reference the call returned
      NodeRef appended;
      check(doc_->appendChild(declaration, &appended));
    }
  });
  if (hr == S_OK) {
    file_ = file;
    lastError_.clear();
    return true;
  }
  lastError_ = failure_reason(doc_, hr);
  doc_ = nullptr;  // a retry starts afresh
  return false;
}

bool CZNXml::OpenXml(const wchar_t* xml) {
  if (doc_ || !xml) return false;
  const HRESULT hr = guarded([&] {
    check(Create());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    check(doc_->loadXML(_bstr_t(xml), &loaded));
    if (!loaded) throw _com_error(S_FALSE);
  });
  if (hr == S_OK) {
    lastError_.clear();
    return true;
  }
  lastError_ = failure_reason(doc_, hr);
  doc_ = nullptr;
  return false;
}

bool CZNXml::Save(const wchar_t* file) {
  if (!doc_) return false;
  const std::wstring target = file ? file : file_;
  if (target.empty()) return false;
  bool saved = false;
  guarded([&] {
    const NodeRef declaration_node = declaration_of(doc_);
    std::wstring declaration;
    if (declaration_node) {
      _bstr_t data;
      check(declaration_node->get_text(data.GetAddress()));
      declaration = to_wstring(data);
    }
    const std::wstring encoding = declared_encoding(std::wstring_view(declaration));
    const UINT code_page = code_page_of(encoding);
    if (code_page == 0 || dom_writes(encoding, code_page)) {
      saved = SUCCEEDED(doc_->save(_variant_t(target.c_str())));
      return;
    }
    std::string bytes;
    saved = encode(serialise(doc_, declaration), code_page, bytes) && write_file(target, bytes);
  });
  return saved;
}

void CZNXml::Close() {
  doc_ = nullptr;
  file_.clear();
  lastError_.clear();
}

HRESULT CZNXml::GetRoot_(CZNXmlNodePtr& out) {
  return guarded([&] {
    ElementRef root;
    check(doc_->get_documentElement(&root));
    if (!root) {
      check(doc_->createElement(_bstr_t(L"xmlRoot"), &root));
      NodeRef appended;
      check(doc_->appendChild(root, &appended));
    }
    out = make_node(NodeRef(root));
  });
}

HRESULT CZNXml::SelectSingleNode_(const wchar_t* path, CZNXmlNodePtr& out) {
  return guarded([&] {
    NodeRef found;
    check(doc_->selectSingleNode(_bstr_t(path), &found));
    out = make_node(found);
  });
}

HRESULT CZNXml::SelectNodes_(const wchar_t* path, CZNXmlNodesPtr& out) {
  return guarded([&] {
    NodeListRef list;
    check(doc_->selectNodes(_bstr_t(path), &list));
    out = std::make_unique<CZNXmlNodes>(list);
  });
}

std::wstring CZNXml::GetLastError() const { return lastError_; }

bool CZNXml::IsFileExist(const wchar_t* file) {
  return CZNFileOperation::IsFileExist(file) != FALSE;
}

}  // namespace ZNXml
