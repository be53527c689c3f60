// The real system calls behind SystemApi.
#include "system/system_api.h"
// after windows.h
#include <activeds.h>
#include <comdef.h>
#include <wtsapi32.h>

namespace znpublic {
namespace {

// The smart pointer types below take these functions as template arguments to learn the interface
// id they query for.
inline const IID& ContainerIid() { return IID_IADsContainer; }
inline const IID& SearchIid() { return IID_IDirectorySearch; }
inline const IID& EnumVariantIid() { return IID_IEnumVARIANT; }
inline const IID& UnknownIid() { return IID_IUnknown; }
typedef _com_ptr_t<_com_IIID_getter<IUnknown, UnknownIid>> UnknownRef;
typedef _com_ptr_t<_com_IIID_getter<IADsContainer, ContainerIid>> ContainerRef;
typedef _com_ptr_t<_com_IIID_getter<IDirectorySearch, SearchIid>> SearchRef;
typedef _com_ptr_t<_com_IIID_getter<IEnumVARIANT, EnumVariantIid>> EnumVariantRef;

// Wrappers with the plain void(void*) shape for the owners below; each API buffer must go back to
// the function family that allocated it.
inline void net_free(void* p) { ::NetApiBufferFree(p); }
inline void wts_free(void* p) { ::WTSFreeMemory(p); }
using unique_netbuf = znwin::unique_null<void*, net_free>;
using unique_wtsbuf = znwin::unique_null<void*, wts_free>;

// COM for the directory calls when the calling thread has none yet.
class ComScope {
 public:
  // Fails with RPC_E_CHANGED_MODE when the thread already runs in the multithreaded apartment; the
  // calls then use that one.
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    // S_FALSE, for a thread already initialised in the same mode, is a success too and needs its
    // matching CoUninitialize. A failed call must not be balanced.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Closes the search handle on every way out. It keeps a plain pointer without a reference, so the
// search object must outlive it.
class SearchHandle {
 public:
  explicit SearchHandle(IDirectorySearch* search) : search_(search) {}
  SearchHandle(const SearchHandle&) = delete;
  SearchHandle& operator=(const SearchHandle&) = delete;
  ~SearchHandle() {
    // Still null when ExecuteSearch gave no handle; then there is nothing to close.
    if (handle_) search_->CloseSearchHandle(handle_);
  }
  ADS_SEARCH_HANDLE* put() { return &handle_; }
  ADS_SEARCH_HANDLE get() const { return handle_; }

 private:
  IDirectorySearch* search_;
  ADS_SEARCH_HANDLE handle_ = nullptr;
};

// One column of the current row, or nothing.
class Column {
 public:
  Column(IDirectorySearch* search, ADS_SEARCH_HANDLE row, const wchar_t* name) : search_(search) {
    // GetColumn fails when the row lacks the attribute; held_ then stays false, text() gives null
    // and nothing is freed.
    held_ = SUCCEEDED(search->GetColumn(row, const_cast<LPWSTR>(name), &column_));
  }
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  ~Column() {
    if (held_) search_->FreeColumn(&column_);
  }
  // The first value when it is a text; null otherwise.
  const wchar_t* text() const {
    if (!held_ || column_.dwNumValues == 0 || !column_.pADsValues) return nullptr;
    switch (column_.pADsValues->dwType) {
      case ADSTYPE_DN_STRING:
      case ADSTYPE_CASE_EXACT_STRING:
      case ADSTYPE_CASE_IGNORE_STRING:
      case ADSTYPE_PRINTABLE_STRING:
      case ADSTYPE_NUMERIC_STRING:
        // These types are all wide string pointers in the same union, so one member reads any of
        // them. The pointer is valid only while this Column lives.
        return column_.pADsValues->CaseIgnoreString;
      default:
        return nullptr;
    }
  }

 private:
  IDirectorySearch* search_;
  ADS_SEARCH_COLUMN column_{};
  bool held_ = false;
};

// Holds no state of its own; each call goes straight to Windows and copies names out before the
// system's buffer is released.
class RealSystemApi final : public SystemApi {
 public:
  std::wstring ComputerName() override {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success size is the length without the terminating null.
    return ::GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
  }

  bool IsWindows2000() override {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    // Windows 2000 is version 5.0; XP, at 5.1, gives false, and so does a failed query.
    return ::GetVersionExW(&version) && version.dwMajorVersion == 5 && version.dwMinorVersion == 0;
  }

  bool NetworkLogon(const std::wstring& user, const std::wstring& password) override {
    znwin::unique_handle token;
    // The domain argument is null because a domain account arrives as user@domain, the form
    // ValidUser builds.
    return ::LogonUserW(user.c_str(), nullptr, password.c_str(), LOGON32_LOGON_NETWORK,
                        LOGON32_PROVIDER_DEFAULT, token.put()) != FALSE;
  }

  NET_API_STATUS JoinInformation(std::wstring& name, NETSETUP_JOIN_STATUS& status) override {
    LPWSTR raw = nullptr;
    const NET_API_STATUS result = ::NetGetJoinInformation(nullptr, &raw, &status);
    // Owned before the copy, so the buffer is released even if the string assignment throws.
    unique_netbuf owned(raw);
    name = raw ? raw : L"";
    return result;
  }

  NET_API_STATUS EnumLocalUsers(DWORD& resume, std::vector<std::wstring>& names) override {
    LPBYTE raw = nullptr;
    DWORD read = 0, total = 0;
    const NET_API_STATUS result =
        ::NetUserEnum(nullptr, 0, 0, &raw, MAX_PREFERRED_LENGTH, &read, &total, &resume);
    unique_netbuf owned(raw);
    // ERROR_MORE_DATA also delivers a valid page, so its names are taken before the caller asks
    // for the next one with resume.
    if ((result == NERR_Success || result == ERROR_MORE_DATA) && raw) {
      const auto* users = reinterpret_cast<const USER_INFO_0*>(raw);
      for (DWORD i = 0; i < read; ++i)
        if (users[i].usri0_name) names.push_back(users[i].usri0_name);
    }
    return result;
  }

  HRESULT SearchGlobalCatalog(const wchar_t* user, const wchar_t* password,
                              const RowSink& row) override {
    // Declared first so that it is destroyed last: the interface pointers below must be released
    // before COM is shut down for the thread.
    ComScope com;
    ContainerRef catalogue;
    HRESULT hr = ::ADsOpenObject(L"GC:", user, password, ADS_SECURE_AUTHENTICATION,
                                 IID_IADsContainer, reinterpret_cast<void**>(&catalogue));
    if (FAILED(hr)) return hr;
    UnknownRef unknown;
    if (FAILED(hr = catalogue->get__NewEnum(&unknown))) return hr;
    EnumVariantRef items;
    if (FAILED(hr = unknown.QueryInterface(IID_IEnumVARIANT, &items))) return hr;
    _variant_t first;
    ULONG fetched = 0;
    if (FAILED(hr = items->Next(1, &first, &fetched))) return hr;
    // Next returns S_FALSE, a success code, when the container is empty, so the fetched count has
    // to be checked as well.
    if (fetched != 1 || first.vt != VT_DISPATCH || !first.pdispVal) return E_FAIL;
    SearchRef search;
    if (FAILED(hr = first.pdispVal->QueryInterface(IID_IDirectorySearch,
                                                   reinterpret_cast<void**>(&search))))
      return hr;

    // Preferences must be set before ExecuteSearch. Subtree scope reaches users at any depth, and
    // paging lets the directory return more rows than its limit for a single answer.
    ADS_SEARCHPREF_INFO prefs[2]{};
    prefs[0].dwSearchPref = ADS_SEARCHPREF_SEARCH_SCOPE;
    prefs[0].vValue.dwType = ADSTYPE_INTEGER;
    prefs[0].vValue.Integer = ADS_SCOPE_SUBTREE;
    prefs[1].dwSearchPref = ADS_SEARCHPREF_PAGESIZE;
    prefs[1].vValue.dwType = ADSTYPE_INTEGER;
    prefs[1].vValue.Integer = 1000;
    if (FAILED(hr = search->SetSearchPreference(prefs, 2))) return hr;

    // Writable arrays, because the search interface takes non-const strings.
    wchar_t display[] = L"displayName";
    wchar_t account[] = L"sAMAccountName";
    LPWSTR attributes[] = {display, account};
    wchar_t filter[] = L"(&(objectCategory=person)(objectClass=user))";
    // Declared after search, so the handle is closed while the search object still exists.
    SearchHandle rows(search);
    if (FAILED(hr = search->ExecuteSearch(filter, attributes, 2, rows.put()))) return hr;
    // The end of the rows is reported as S_ADS_NOMORE_ROWS, a success code other than S_OK, so the
    // loop tests for S_OK exactly.
    for (hr = search->GetFirstRow(rows.get()); hr == S_OK;
         hr = search->GetNextRow(rows.get())) {
      // Both columns are freed at the end of each pass, so the sink must copy the texts it wants
      // to keep, as GetDomainUsers does.
      const Column shown(search, rows.get(), display);
      const Column name(search, rows.get(), account);
      row(shown.text(), name.text());
    }
    // Turns the end-of-rows code into S_OK. After a real error the rows already handed to the sink
    // remain with the caller.
    return FAILED(hr) ? hr : S_OK;
  }

  bool EnumSessions(std::vector<std::wstring>& winStations) override {
    PWTS_SESSION_INFOW raw = nullptr;
    DWORD count = 0;
    if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &raw, &count)) return false;
    unique_wtsbuf owned(raw);
    // A session without a name is kept as an empty string, which SessionCount does not count.
    for (DWORD i = 0; i < count; ++i)
      winStations.push_back(raw[i].pWinStationName ? raw[i].pWinStationName : L"");
    return true;
  }

  DWORD AdaptersInfo(IP_ADAPTER_INFO* buffer, ULONG* size) override {
    // The code and the updated size go back unchanged; ReadAdapters needs both to size its second
    // buffer.
    return ::GetAdaptersInfo(buffer, size);
  }
};

}  // namespace

SystemApi& RealSystem() {
  // Built on the first call and shared by all callers until the program ends.
  static RealSystemApi api;
  return api;
}

}  // namespace znpublic
