/*
 * Supplies the calls that account work runs on: a table of network management functions, two name
 * readers, and directory objects reached through ADSI. SystemBind turns a path into an AdsObject,
 * which holds one COM reference and queries it for the interface each operation needs, so a call
 * on the wrong kind of object returns the query's error. Attribute changes stay in the object's
 * local property cache until SetInfo sends them. Net, Names and Bind choose between the system's
 * calls and the replacements that SetAccountSeamsForTest stores in the g_ variables.
 */
#include "AccountSystem.h"

#include <activeds.h>

#include <mutex>

#include "LibraryLog.h"

namespace znagent::accounts {

// Column names compare without regard to case. A null result means the row had no such column; a
// column that is found may still hold an empty list. The pointer is good only while the row lives
// unchanged.
const std::vector<std::wstring>* SearchRow::Find(const std::wstring& name) const {
  for (const auto& [column, values] : columns)
    if (lstrcmpiW(column.c_str(), name.c_str()) == 0) return &values;
  return nullptr;
}

namespace {

template <class T>
struct ComRelease {
  void operator()(T* p) const noexcept { p->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// QueryInterface adds a reference, which the returned pointer owns and releases. A null `from`
// gives E_POINTER, so callers can test the pointer alone and return hr as the reason.
template <class T>
ComPtr<T> Query(IUnknown* from, REFIID iid, HRESULT& hr) {
  T* raw = nullptr;
  hr = from ? from->QueryInterface(iid, reinterpret_cast<void**>(&raw)) : E_POINTER;
  return ComPtr<T>(SUCCEEDED(hr) ? raw : nullptr);
}

class Bstr {
 public:
  explicit Bstr(const std::wstring& text)
      : b_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  // SysStringByteLen counts bytes without the terminator, so an 8-character password clears 16
  // bytes. This has to run before the destructor hands the memory back.
  void Wipe() {
    if (b_) ::SecureZeroMemory(b_, ::SysStringByteLen(b_));
  }

 private:
  BSTR b_;
};

struct Variant {
  VARIANT v;
  Variant() { ::VariantInit(&v); }
  ~Variant() { ::VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// The ADs paths of a member collection's objects.
HRESULT Paths(IADsMembers* members, std::vector<std::wstring>& out, const char* enumFailed,
              const char* queryFailed, const char* nextFailed) {
  IUnknown* rawUnknown = nullptr;
  HRESULT hr = members->get__NewEnum(&rawUnknown);
  ComPtr<IUnknown> unknown(SUCCEEDED(hr) ? rawUnknown : nullptr);
  if (FAILED(hr) || !unknown) {
    LibraryLog("%s", enumFailed);
    return FAILED(hr) ? hr : E_FAIL;
  }
  auto items = Query<IEnumVARIANT>(unknown.get(), IID_IEnumVARIANT, hr);
  if (!items) {
    LibraryLog("%s", queryFailed);
    return hr;
  }
  for (;;) {
    // A fresh variant for each turn releases the previous item's interface before the next one is
    // fetched.
    Variant item;
    ULONG fetched = 0;
    hr = items->Next(1, &item.v, &fetched);
    if (hr == S_FALSE || fetched == 0) break;
    if (FAILED(hr)) {
      if (nextFailed) LibraryLog("%s", nextFailed);
      return hr;
    }
    // Items that are not objects, or that lack IADs, are skipped without failing the whole
    // listing.
    if (item.v.vt != VT_DISPATCH || !item.v.pdispVal) continue;
    HRESULT qh;
    auto object = Query<IADs>(item.v.pdispVal, IID_IADs, qh);
    if (!object) continue;
    BSTR path = nullptr;
    if (SUCCEEDED(object->get_ADsPath(&path)) && path) out.emplace_back(path);
    ::SysFreeString(path);
  }
  return S_OK;
}

class AdsObject final : public DirObject {
 public:
  // Takes over the caller's reference without an AddRef, so the caller must not release it
  // afterwards.
  explicit AdsObject(IUnknown* unknown) : unknown_(unknown) {}

  // The child exists only in memory until its own SetInfo succeeds. If the created object has no
  // IADs, `child` stays as it was and the result is still S_OK, so the caller has to test the
  // pointer too.
  HRESULT Create(const std::wstring& cls, const std::wstring& rdn,
                 std::unique_ptr<DirObject>& child) override {
    HRESULT hr;
    auto container = Query<IADsContainer>(unknown_.get(), IID_IADsContainer, hr);
    if (!container) return hr;
    Bstr c(cls), r(rdn);
    IDispatch* raw = nullptr;
    if (FAILED(hr = container->Create(c.get(), r.get(), &raw))) return hr;
    ComPtr<IDispatch> created(raw);
    auto object = Query<IADs>(created.get(), IID_IADs, hr);
    if (object) child = std::make_unique<AdsObject>(object.release());
    return S_OK;
  }

  HRESULT Delete(const std::wstring& cls, const std::wstring& rdn) override {
    HRESULT hr;
    auto container = Query<IADsContainer>(unknown_.get(), IID_IADsContainer, hr);
    if (!container) return hr;
    Bstr c(cls), r(rdn);
    return container->Delete(c.get(), r.get());
  }

  HRESULT Put(const std::wstring& attribute, const std::wstring& value) override {
    HRESULT hr;
    auto object = Query<IADs>(unknown_.get(), IID_IADs, hr);
    if (!object) return hr;
    Bstr name(attribute);
    Variant v;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = ::SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return object->Put(name.get(), v.v);
  }

  HRESULT SetInfo() override {
    HRESULT hr;
    auto object = Query<IADs>(unknown_.get(), IID_IADs, hr);
    return object ? object->SetInfo() : hr;
  }

  HRESULT Get(const std::wstring& attribute, std::wstring& value) override {
    HRESULT hr;
    auto object = Query<IADs>(unknown_.get(), IID_IADs, hr);
    if (!object) return hr;
    Bstr name(attribute);
    Variant v;
    if (FAILED(hr = object->Get(name.get(), &v.v))) return hr;
    // A multi-valued attribute arrives as an array and not as a BSTR, so it is refused here.
    // `value` is written only on success.
    if (v.v.vt != VT_BSTR) return E_ADS_CANT_CONVERT_DATATYPE;
    value = v.v.bstrVal ? v.v.bstrVal : L"";
    return S_OK;
  }

  HRESULT SetPassword(const std::wstring& password) override {
    HRESULT hr;
    auto user = Query<IADsUser>(unknown_.get(), IID_IADsUser, hr);
    if (!user) return hr;
    Bstr secret(password);
    hr = user->SetPassword(secret.get());
    // Clears the BSTR copy whether or not the call succeeded; the caller's own string is left for
    // the caller to wipe.
    secret.Wipe();
    return hr;
  }

  HRESULT PutAccountDisabled(bool disabled) override {
    HRESULT hr;
    auto user = Query<IADsUser>(unknown_.get(), IID_IADsUser, hr);
    // VARIANT_TRUE is -1, so the bool is mapped and not cast. The change reaches the directory
    // with the next SetInfo.
    return user ? user->put_AccountDisabled(disabled ? VARIANT_TRUE : VARIANT_FALSE) : hr;
  }

  HRESULT Groups(std::vector<std::wstring>& paths) override {
    HRESULT hr;
    auto user = Query<IADsUser>(unknown_.get(), IID_IADsUser, hr);
    if (!user) return hr;
    IADsMembers* raw = nullptr;
    if (FAILED(hr = user->Groups(&raw)) || !raw) {
      LibraryLog("GetUserGroup => pUser->Groups failed");
      return FAILED(hr) ? hr : E_FAIL;
    }
    ComPtr<IADsMembers> groups(raw);
    return Paths(groups.get(), paths, "GetUserGroup => pGroups->get__NewEnum failed",
                 "GetUserGroup => pUnk->QueryInterface failed", nullptr);
  }

  HRESULT Add(const std::wstring& path, DWORD& extended) override {
    // Zeroed before the interface query, so an early return does not leave an old code behind.
    extended = 0;
    HRESULT hr;
    auto group = Query<IADsGroup>(unknown_.get(), IID_IADsGroup, hr);
    if (!group) return hr;
    Bstr member(path);
    hr = group->Add(member.get());
    if (FAILED(hr)) {
      // The extended code is kept per thread and a later ADSI call may replace it, so it is read
      // right after the failed add. The two texts are not used.
      WCHAR text[256], provider[64];
      ::ADsGetLastError(&extended, text, 256, provider, 64);
    }
    return hr;
  }

  HRESULT Remove(const std::wstring& path) override {
    HRESULT hr;
    auto group = Query<IADsGroup>(unknown_.get(), IID_IADsGroup, hr);
    if (!group) return hr;
    Bstr member(path);
    return group->Remove(member.get());
  }

  HRESULT Members(std::vector<std::wstring>& paths) override {
    HRESULT hr;
    auto group = Query<IADsGroup>(unknown_.get(), IID_IADsGroup, hr);
    if (!group) return hr;
    IADsMembers* raw = nullptr;
    if (FAILED(hr = group->Members(&raw)) || !raw) return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IADsMembers> members(raw);
    return Paths(members.get(), paths, "EnumMembers => pMembers->get__NewEnum failed",
                 "EnumMembers => pUnk->QueryInterface failed", "EnumMembers => pEnum->Next failed");
  }

  HRESULT Search(const std::wstring& filter, const std::vector<std::wstring>& attributes,
                 bool subtree, int pageSize, std::vector<SearchRow>& rows) override {
    HRESULT hr;
    auto search = Query<IDirectorySearch>(unknown_.get(), IID_IDirectorySearch, hr);
    if (!search) return hr;
    // Paging lets the provider fetch the result in blocks behind GetNextRow, where an unpaged
    // search would stop at the server's size limit.
    ADS_SEARCHPREF_INFO prefs[2] = {};
    prefs[0].dwSearchPref = ADS_SEARCHPREF_PAGESIZE;
    prefs[0].vValue.dwType = ADSTYPE_INTEGER;
    prefs[0].vValue.Integer = static_cast<DWORD>(pageSize);
    prefs[1].dwSearchPref = ADS_SEARCHPREF_SEARCH_SCOPE;
    prefs[1].vValue.dwType = ADSTYPE_INTEGER;
    prefs[1].vValue.Integer = subtree ? ADS_SCOPE_SUBTREE : ADS_SCOPE_ONELEVEL;
    search->SetSearchPreference(prefs, 2);

    // ExecuteSearch takes writable strings, so the names are copied. The pointers aim into that
    // copy, which must not change until the row loop has finished, because GetColumn uses them as
    // well.
    std::vector<std::wstring> names = attributes;
    std::vector<LPWSTR> pointers;
    for (auto& name : names) pointers.push_back(name.data());
    std::wstring query = filter;
    ADS_SEARCH_HANDLE handle = nullptr;
    if (FAILED(hr = search->ExecuteSearch(query.data(), pointers.data(),
                                          static_cast<DWORD>(pointers.size()), &handle)))
      return hr;
    for (;;) {
      hr = search->GetNextRow(handle);
      if (hr == S_ADS_NOMORE_ROWS) {
        // The server may only have paused: more data follows.
        DWORD code = 0;
        WCHAR text[64], provider[64];
        ::ADsGetLastError(&code, text, 64, provider, 64);
        if (code == ERROR_MORE_DATA) continue;
        break;
      }
      if (FAILED(hr)) break;
      SearchRow row;
      for (auto* name : pointers) {
        ADS_SEARCH_COLUMN column;
        // A row has no column for an attribute its object lacks; skipping it makes Find return
        // null for that name.
        if (FAILED(search->GetColumn(handle, name, &column))) continue;
        std::vector<std::wstring> values;
        for (DWORD i = 0; i < column.dwNumValues; ++i) {
          const ADSVALUE& value = column.pADsValues[i];
          // The listed types share one string pointer in the ADSVALUE union, so CaseIgnoreString
          // reads each of them. Values of other types are left out, which can leave a column
          // present but empty.
          switch (value.dwType) {
            case ADSTYPE_DN_STRING:
            case ADSTYPE_CASE_EXACT_STRING:
            case ADSTYPE_CASE_IGNORE_STRING:
            case ADSTYPE_PRINTABLE_STRING:
            case ADSTYPE_NUMERIC_STRING:
              values.emplace_back(value.CaseIgnoreString ? value.CaseIgnoreString : L"");
              break;
            default:
              break;
          }
        }
        search->FreeColumn(&column);
        row.columns.push_back({name, std::move(values)});
      }
      rows.push_back(std::move(row));
    }
    search->CloseSearchHandle(handle);
    // S_ADS_NOMORE_ROWS is a success code and becomes S_OK here. After a failure, `rows` keeps
    // what was read before it.
    return FAILED(hr) ? hr : S_OK;
  }

 private:
  ComPtr<IUnknown> unknown_;
};

// On success `size` is the length without the terminator, so assign copies exactly the name. A
// machine outside a domain can give true with an empty name, which callers must check for.
bool ReadDnsDomain(std::string& name) {
  char text[256];
  DWORD size = sizeof text;
  if (!::GetComputerNameExA(ComputerNameDnsDomain, text, &size)) return false;
  name.assign(text, size);
  return true;
}

bool ReadComputerName(std::string& name) {
  char text[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof text;
  if (!::GetComputerNameA(text, &size)) return false;
  name.assign(text, size);
  return true;
}

std::mutex g_mutex;
NetCalls g_net;
// g_net starts with null entries, so this flag, and not the table, tells whether to use it.
bool g_netSet = false;
NameCalls g_names;
bool g_namesSet = false;
DirectoryBinder g_bind;

}  // namespace

const NetCalls& SystemNetCalls() {
  static const NetCalls calls = [] {
    NetCalls c;
    c.userAdd = &::NetUserAdd;
    c.userSetInfo = &::NetUserSetInfo;
    c.userDel = &::NetUserDel;
    c.userEnum = &::NetUserEnum;
    c.userGetInfo = &::NetUserGetInfo;
    c.userGetGroups = &::NetUserGetGroups;
    c.groupAdd = &::NetLocalGroupAdd;
    c.groupDel = &::NetLocalGroupDel;
    c.groupEnum = &::NetLocalGroupEnum;
    c.groupGetInfo = &::NetLocalGroupGetInfo;
    c.groupAddMembers = &::NetLocalGroupAddMembers;
    c.groupDelMembers = &::NetLocalGroupDelMembers;
    c.groupGetMembers = &::NetLocalGroupGetMembers;
    c.serverEnum = &::NetServerEnum;
    c.bufferFree = &::NetApiBufferFree;
    return c;
  }();
  return calls;
}

NameCalls SystemNameCalls() { return {&ReadDnsDomain, &ReadComputerName}; }

// Asks ADSI for the interface that matches `as`, so an object of the wrong kind fails here and not
// at its first use. The new reference passes to the AdsObject, and `out` is left alone on failure.
HRESULT SystemBind(const std::wstring& path, BindAs as, std::unique_ptr<DirObject>& out) {
  const IID* iid = &IID_IADs;
  switch (as) {
    case BindAs::Container: iid = &IID_IADsContainer; break;
    case BindAs::Object: iid = &IID_IADs; break;
    case BindAs::User: iid = &IID_IADsUser; break;
    case BindAs::Group: iid = &IID_IADsGroup; break;
    case BindAs::Search: iid = &IID_IDirectorySearch; break;
  }
  IUnknown* raw = nullptr;
  HRESULT hr = ::ADsGetObject(path.c_str(), *iid, reinterpret_cast<void**>(&raw));
  if (FAILED(hr) || !raw) return FAILED(hr) ? hr : E_FAIL;
  out = std::make_unique<AdsObject>(raw);
  return S_OK;
}

void SetAccountSeamsForTest(const NetCalls* net, NameCalls names, DirectoryBinder bind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_netSet = net != nullptr;
  if (net) g_net = *net;
  // One function given alone is enough to replace both, and the other then stays empty, so callers
  // have to test a function before calling it.
  g_namesSet = names.dnsDomain || names.computerName;
  g_names = std::move(names);
  g_bind = std::move(bind);
}

// Tests set the seams before any call runs, so the reads need no lock of their own.
const NetCalls& Net() { return g_netSet ? g_net : SystemNetCalls(); }

const NameCalls& Names() {
  static const NameCalls system = SystemNameCalls();
  return g_namesSet ? g_names : system;
}

HRESULT Bind(const std::wstring& path, BindAs as, std::unique_ptr<DirObject>& out) {
  if (g_bind) return g_bind(path, as, out);
  return SystemBind(path, as, out);
}

}  // namespace znagent::accounts
