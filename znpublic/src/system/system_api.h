// The system services under CZNUser, CZNPublic::GetSessionCount and CZNNetCardInfo, behind one
// interface: the logic above them (what is asked, how answers and error codes are combined)
// is tested with a double, also where a service is missing (Wine has no directory, no
// terminal sessions and accepts any logon).
#pragma once
#include "win/handles/handles.h"
// after windows.h
#include <iphlpapi.h>
#include <lm.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZNPublic.h"

namespace znpublic {

class SystemApi {
 public:
  virtual ~SystemApi() = default;

  // NetBIOS name of this computer; empty when it cannot be read.
  virtual std::wstring ComputerName() = 0;
  virtual bool IsWindows2000() = 0;
  // Network logon of `user` (a plain or user@domain name); the token is closed at once.
  virtual bool NetworkLogon(const std::wstring& user, const std::wstring& password) = 0;
  virtual NET_API_STATUS JoinInformation(std::wstring& name, NETSETUP_JOIN_STATUS& status) = 0;
  // One page of local account names (appended); ERROR_MORE_DATA when more follow.
  virtual NET_API_STATUS EnumLocalUsers(DWORD& resume, std::vector<std::wstring>& names) = 0;
  // Person users of the first container under the global catalogue; `display` is null for a
  // row without a display name. Null credentials bind as the caller.
  using RowSink = std::function<void(const wchar_t* display, const wchar_t* account)>;
  virtual HRESULT SearchGlobalCatalog(const wchar_t* user, const wchar_t* password,
                                      const RowSink& row) = 0;
  // Window-station names of the local server's terminal sessions.
  virtual bool EnumSessions(std::vector<std::wstring>& winStations) = 0;
  virtual DWORD AdaptersInfo(IP_ADAPTER_INFO* buffer, ULONG* size) = 0;
};

SystemApi& RealSystem();

BOOL ValidUser(SystemApi& api, const std::wstring& domain, const std::wstring& user,
               const std::wstring& password, bool& isDomainUser, bool check);
BOOL GetDomains(SystemApi& api, std::vector<std::wstring>& domains);
HRESULT GetDomainUsers(SystemApi& api, const std::wstring& user, const std::wstring& password,
                       std::vector<ZNUserInfo>& users);
BOOL GetLocalUsers(SystemApi& api, std::vector<ZNUserInfo>& users);
int SessionCount(SystemApi& api);

// The adapter list in a local-heap block (empty unless the result is 0) and the error code
// of CZNNetCardInfo.
DWORD ReadAdapters(SystemApi& api, znwin::unique_hlocal& list);
std::map<std::wstring, std::wstring> MacAddresses(const IP_ADAPTER_INFO* first);

}  // namespace znpublic
