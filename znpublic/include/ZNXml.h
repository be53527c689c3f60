// ZNPublic.dll: a small wrapper over the system's MSXML DOM document for settings-like XML
// files: open or parse, walk or create elements by name, typed reads whose defaults are
// written back into the document, save.
//
// Threads and COM: the caller initialises COM on its thread; objects stay on that thread.
//
// Failures of the DOM reach the caller as _com_error. This library and its callers each link
// their own copy of the runtime, and an exception cannot unwind from one module's frames into
// another's: the exported members therefore never throw, they hand back an HRESULT, and the
// inline members below (compiled into the caller) turn a failed HRESULT into _com_error.
// Open, OpenXml, Save, Close, GetLastError and IsNull never throw.
//
// Nodes and node lists come back through std::unique_ptr handles; a lookup that finds nothing
// gives a handle to a null node (IsNull), never an empty handle. Calling a member other than
// IsNull on a null node raises _com_error(E_POINTER).
#pragma once

#include <winsock2.h>
#include <windows.h>
// msxml2.h before comdef.h: the smart pointer typedefs need the interface definitions.
#include <msxml2.h>
#include <comdef.h>

#include <memory>
#include <string>

#include "ZNPublic.h"

namespace ZNXml {

class CZNXmlNode;
class CZNXmlNodes;
typedef std::unique_ptr<CZNXmlNode> CZNXmlNodePtr;
typedef std::unique_ptr<CZNXmlNodes> CZNXmlNodesPtr;

namespace detail {
// IIDs from the import library of uuids; mingw's msxml2.h carries no __uuidof declarations.
inline const IID& NodeIid() { return IID_IXMLDOMNode; }
inline const IID& NodeListIid() { return IID_IXMLDOMNodeList; }
inline const IID& DocumentIid() { return IID_IXMLDOMDocument; }
typedef _com_ptr_t<_com_IIID_getter<IXMLDOMNode, NodeIid>> NodeRef;
typedef _com_ptr_t<_com_IIID_getter<IXMLDOMNodeList, NodeListIid>> NodeListRef;
typedef _com_ptr_t<_com_IIID_getter<IXMLDOMDocument, DocumentIid>> DocumentRef;

inline void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}
}  // namespace detail

// One element, attribute or other DOM node, or none. Copies share the same DOM node.
class ZNPUBLIC_API CZNXmlNode {
 public:
  CZNXmlNode();
  // Shares `node` (may be null).
  explicit CZNXmlNode(IXMLDOMNode* node);
  CZNXmlNode(const CZNXmlNode&);
  CZNXmlNode& operator=(const CZNXmlNode&);
  virtual ~CZNXmlNode();

  bool IsNull() const;
  // Borrowed; valid while this object lives.
  IXMLDOMNode* GetDOMNode() const;

  std::wstring GetName() const {
    std::wstring v;
    detail::Check(GetName_(v));
    return v;
  }
  // First child selected by `name`; created (and appended) when there is none.
  CZNXmlNodePtr GetChild(const wchar_t* name) {
    CZNXmlNodePtr v;
    detail::Check(GetChild_(name, v));
    return v;
  }
  CZNXmlNodesPtr GetChildren() const {
    CZNXmlNodesPtr v;
    detail::Check(GetChildren_(v));
    return v;
  }
  // At least one element child.
  bool HasChildren() const {
    bool v = false;
    detail::Check(HasChildren_(v));
    return v;
  }
  // Removes the node from its parent; false when it has none.
  bool Remove() {
    bool v = false;
    detail::Check(Remove_(v));
    return v;
  }
  // Removes every element child, keeping text and other nodes; false when there was none.
  bool RemoveChildren() {
    bool v = false;
    detail::Check(RemoveChildren_(v));
    return v;
  }

  // Typed reads: a missing value (empty text; for GetBOOL anything but "true"/"false") is
  // replaced by the default, which is written into the node. A node with element children is
  // a container: its text is never read or written, so every read sees a missing value.
  std::wstring GetString(const wchar_t* defaultValue = nullptr) {
    std::wstring v;
    detail::Check(GetString_(defaultValue, v));
    return v;
  }
  bool GetBOOL(bool defaultValue) {
    bool v = false;
    detail::Check(GetBOOL_(defaultValue, v));
    return v;
  }
  // Text that is not a number reads as 0 and is left as it is.
  int GetInt(int defaultValue) {
    int v = 0;
    detail::Check(GetInt_(defaultValue, v));
    return v;
  }
  double GetFloat(double defaultValue) {
    double v = 0;
    detail::Check(GetFloat_(defaultValue, v));
    return v;
  }

  // Writes: false for a container node or when the DOM refuses the text.
  bool SetString(const wchar_t* text) {
    bool v = false;
    detail::Check(SetString_(text, v));
    return v;
  }
  bool SetBOOL(bool value) { return SetString(value ? L"true" : L"false"); }
  bool SetInt(int value) {
    return SetString(std::to_wstring(value).c_str());
  }
  bool SetFloat(float value) {
    bool v = false;
    detail::Check(SetFloat_(value, v));
    return v;
  }

  // Attributes of an element node (any other node raises _com_error(E_NOINTERFACE)).
  std::wstring GetAttribute(const wchar_t* name, const wchar_t* defaultValue) {
    std::wstring v;
    detail::Check(GetAttribute_(name, defaultValue, v));
    return v;
  }
  bool SetAttribute(const wchar_t* name, const wchar_t* value) {
    bool v = false;
    detail::Check(SetAttribute_(name, value, v));
    return v;
  }
  bool DelAttribute(const wchar_t* name) {
    bool v = false;
    detail::Check(DelAttribute_(name, v));
    return v;
  }

 private:
  HRESULT GetName_(std::wstring& out) const;
  HRESULT GetChild_(const wchar_t* name, CZNXmlNodePtr& out);
  HRESULT GetChildren_(CZNXmlNodesPtr& out) const;
  HRESULT HasChildren_(bool& out) const;
  HRESULT Remove_(bool& out);
  HRESULT RemoveChildren_(bool& out);
  HRESULT GetString_(const wchar_t* defaultValue, std::wstring& out);
  HRESULT GetBOOL_(bool defaultValue, bool& out);
  HRESULT GetInt_(int defaultValue, int& out);
  HRESULT GetFloat_(double defaultValue, double& out);
  HRESULT SetString_(const wchar_t* text, bool& out);
  HRESULT SetFloat_(float value, bool& out);
  HRESULT GetAttribute_(const wchar_t* name, const wchar_t* defaultValue, std::wstring& out);
  HRESULT SetAttribute_(const wchar_t* name, const wchar_t* value, bool& out);
  HRESULT DelAttribute_(const wchar_t* name, bool& out);

  detail::NodeRef node_;
};

// A DOM node list, seen through its element nodes only.
class ZNPUBLIC_API CZNXmlNodes {
 public:
  CZNXmlNodes();
  explicit CZNXmlNodes(IXMLDOMNodeList* list);
  CZNXmlNodes(const CZNXmlNodes&);
  CZNXmlNodes& operator=(const CZNXmlNodes&);
  virtual ~CZNXmlNodes();

  bool IsNull() const;

  int GetCount() const {
    int v = 0;
    detail::Check(GetCount_(v));
    return v;
  }
  // The index-th element node, from 0; a null node when out of range.
  CZNXmlNodePtr GetItem(int index) const {
    CZNXmlNodePtr v;
    detail::Check(GetItem_(index, v));
    return v;
  }
  // The first element node with that name; a null node when none.
  CZNXmlNodePtr GetItem(const wchar_t* name) const {
    CZNXmlNodePtr v;
    detail::Check(GetItem_(name, v));
    return v;
  }
  CZNXmlNodePtr operator[](int index) const { return GetItem(index); }
  CZNXmlNodePtr operator[](const wchar_t* name) const { return GetItem(name); }

 private:
  HRESULT GetCount_(int& out) const;
  HRESULT GetItem_(int index, CZNXmlNodePtr& out) const;
  HRESULT GetItem_(const wchar_t* name, CZNXmlNodePtr& out) const;

  detail::NodeListRef list_;
};

// One XML document. Not copyable: it owns the document and the file name it was opened from.
class ZNPUBLIC_API CZNXml {
 public:
  CZNXml();
  CZNXml(const CZNXml&) = delete;
  CZNXml& operator=(const CZNXml&) = delete;
  virtual ~CZNXml();

  // Loads the file, or starts a new document with the declaration
  // version="1.0" encoding="GB2312" when the file cannot be opened for reading. False when a
  // document is already open (it stays open) or the file does not parse (GetLastError then
  // gives the parser's reason and no document is open).
  bool Open(const wchar_t* file);
  // Parses the text; false as for Open.
  bool OpenXml(const wchar_t* xml);
  // Saves to `file`, or to the file given to Open when null. A declared encoding that the
  // system's DOM cannot write is written through the matching Windows code page.
  bool Save(const wchar_t* file = nullptr);
  void Close();

  // The document element; an element "xmlRoot" is created when there is none.
  CZNXmlNodePtr GetRoot() {
    CZNXmlNodePtr v;
    detail::Check(GetRoot_(v));
    return v;
  }
  CZNXmlNodePtr SelectSingleNode(const wchar_t* path) {
    CZNXmlNodePtr v;
    detail::Check(SelectSingleNode_(path, v));
    return v;
  }
  CZNXmlNodesPtr SelectNodes(const wchar_t* path) {
    CZNXmlNodesPtr v;
    detail::Check(SelectNodes_(path, v));
    return v;
  }

  // Reason of the last parse failure; empty when there is none.
  std::wstring GetLastError() const;
  static bool IsFileExist(const wchar_t* file);

 private:
  HRESULT Create();
  HRESULT GetRoot_(CZNXmlNodePtr& out);
  HRESULT SelectSingleNode_(const wchar_t* path, CZNXmlNodePtr& out);
  HRESULT SelectNodes_(const wchar_t* path, CZNXmlNodesPtr& out);

  detail::DocumentRef doc_;
  std::wstring file_;
  std::wstring lastError_;
};

}  // namespace ZNXml
