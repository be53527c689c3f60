// What CZNUser, CZNPublic::GetSessionCount and CZNNetCardInfo make of the system's answers.
#include <cwchar>

#include "system/system_api.h"

namespace znpublic {

// Sets isDomainUser before any logon, so the caller gets it even when the result is FALSE. An
// empty domain counts as this computer; domain CORP with user ann logs on as ann@CORP, whatever
// check says.
BOOL ValidUser(SystemApi& api, const std::wstring& domain, const std::wstring& user,
               const std::wstring& password, bool& isDomainUser, bool check) {
  const std::wstring computer = api.ComputerName();
  // computer and domain names are case-insensitive
  if (!domain.empty() && _wcsicmp(domain.c_str(), computer.c_str()) != 0) {
    isDomainUser = true;
    return api.NetworkLogon(user + L"@" + domain, password);
  }
  isDomainUser = false;
  // For a local account, check false skips both the version query and the logon.
  if (!check || api.IsWindows2000()) return TRUE;
  return api.NetworkLogon(user, password);
}

BOOL GetDomains(SystemApi& api, std::vector<std::wstring>& domains) {
  domains.clear();
  std::wstring joined;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  // When the query fails, the list stays empty and the computer name is not offered either.
  if (api.JoinInformation(joined, status) != NERR_Success) return FALSE;
  // an unjoined machine or a workgroup has no domain to offer
  if (status != NetSetupDomainName) joined.clear();
  if (!joined.empty()) domains.push_back(joined);
  const std::wstring computer = api.ComputerName();
  // The joined domain comes first. With no domain, joined is empty and differs from a non-empty
  // computer name, so that name is still added.
  if (!computer.empty() && _wcsicmp(computer.c_str(), joined.c_str()) != 0)
    domains.push_back(computer);
  return TRUE;
}

HRESULT GetDomainUsers(SystemApi& api, const std::wstring& user, const std::wstring& password,
                       std::vector<ZNUserInfo>& users) {
  // Only when both strings are empty does the search bind as the caller; a user with an empty
  // password is passed on as given.
  const bool own = user.empty() && password.empty();
  return api.SearchGlobalCatalog(
      own ? nullptr : user.c_str(), own ? nullptr : password.c_str(),
      [&](const wchar_t* display, const wchar_t* account) {
        const std::wstring name = account ? account : L"";
        // The account name stands in for a missing or empty display name.
        users.push_back({display && *display ? display : name, name});
      });
}

BOOL GetLocalUsers(SystemApi& api, std::vector<ZNUserInfo>& users) {
  DWORD resume = 0;
  NET_API_STATUS status;
  // The resume value carries the position from page to page. Names are appended to users, and
  // pages already read stay there when a later one fails and the result is FALSE.
  do {
    std::vector<std::wstring> names;
    status = api.EnumLocalUsers(resume, names);
    if (status != NERR_Success && status != ERROR_MORE_DATA) break;
    for (const std::wstring& name : names) users.push_back({name, name});
  } while (status == ERROR_MORE_DATA);
  return status == NERR_Success;
}

int SessionCount(SystemApi& api) {
  std::vector<std::wstring> stations;
  if (!api.EnumSessions(stations)) return -1;
  int count = 0;
  // The prefix is compared without case: znp#3 counts, ZNP does not. A failed enumeration gives
  // -1, which keeps it apart from 0 sessions.
  for (const std::wstring& name : stations)
    if (name.size() >= 4 && _wcsnicmp(name.c_str(), L"ZNP#", 4) == 0) ++count;
  return count;
}

DWORD ReadAdapters(SystemApi& api, znwin::unique_hlocal& list) {
  list.reset();
  ULONG size = sizeof(IP_ADAPTER_INFO);
  znwin::unique_hlocal buffer(::LocalAlloc(LPTR, size));
  if (!buffer) return 4;
  DWORD answer = api.AdaptersInfo(static_cast<IP_ADAPTER_INFO*>(buffer.get()), &size);
  // The first call has room for one adapter. On overflow it has put the needed byte count into
  // size, so the second buffer is allocated to fit. A second overflow ends as 4.
  if (answer == ERROR_BUFFER_OVERFLOW) {
    buffer.reset(::LocalAlloc(LPTR, size));
    if (!buffer) return 4;
    answer = api.AdaptersInfo(static_cast<IP_ADAPTER_INFO*>(buffer.get()), &size);
  }
  switch (answer) {
    case ERROR_SUCCESS:
      list = std::move(buffer);
      return 0;
    case ERROR_NOT_SUPPORTED:
      return 3;
    case ERROR_NO_DATA:
      return 2;
    default:
      return 4;
  }
}

std::map<std::wstring, std::wstring> MacAddresses(const IP_ADAPTER_INFO* first) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::map<std::wstring, std::wstring> map;
  for (const IP_ADAPTER_INFO* adapter = first; adapter; adapter = adapter->Next) {
    std::wstring key;
    // Each byte gives two lowercase digits, high half first: 00 1B 2C 3D 4E 5F becomes
    // 001b2c3d4e5f. Adapters with equal addresses share one entry, and a null list gives an empty
    // map.
    for (int i = 0; i < 6; ++i) {
      key += kDigits[adapter->Address[i] >> 4];
      key += kDigits[adapter->Address[i] & 0x0f];
    }
    map[key] = L"1";
  }
  return map;
}

}  // namespace znpublic
