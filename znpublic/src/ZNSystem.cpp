// CZNUser, CZNNetCardInfo and CZNPublic: thin exports over the logic in system/, run against
// the real system.
#include "system/system_api.h"

using znpublic::RealSystem;

CZNUser::CZNUser() = default;
CZNUser::~CZNUser() = default;
CZNUser::CZNUser(const CZNUser&) = default;
CZNUser& CZNUser::operator=(const CZNUser&) = default;

BOOL CZNUser::ValidUser(const std::wstring& domain, const std::wstring& user,
                        const std::wstring& password, bool& isDomainUser, bool check) {
  return znpublic::ValidUser(RealSystem(), domain, user, password, isDomainUser, check);
}

BOOL CZNUser::GetDomains(std::vector<std::wstring>& domains) {
  return znpublic::GetDomains(RealSystem(), domains);
}

HRESULT CZNUser::GetDomainUsers(const std::wstring&, const std::wstring& user,
                                const std::wstring& password, std::vector<ZNUserInfo>& users) {
  return znpublic::GetDomainUsers(RealSystem(), user, password, users);
}

// Forwards to the overload above with an empty user name and password.
HRESULT CZNUser::GetDomainUsers(const std::wstring& domain, std::vector<ZNUserInfo>& users) {
  return GetDomainUsers(domain, std::wstring(), std::wstring(), users);
}

BOOL CZNUser::GetLocalUsers(std::vector<ZNUserInfo>& users) {
  return znpublic::GetLocalUsers(RealSystem(), users);
}

CZNPublic::CZNPublic() = default;
CZNPublic::~CZNPublic() = default;
CZNPublic::CZNPublic(const CZNPublic&) = default;
CZNPublic& CZNPublic::operator=(const CZNPublic&) = default;

int CZNPublic::GetSessionCount() { return znpublic::SessionCount(RealSystem()); }

// The adapter list is read once, at construction. A failure is not reported here, so callers check
// GetLastError() afterwards.
CZNNetCardInfo::CZNNetCardInfo() { GetInfo(); }

// The object owns the list. It was taken from a unique_hlocal, so LocalFree is the matching
// release.
CZNNetCardInfo::~CZNNetCardInfo() {
  if (adapters_) ::LocalFree(adapters_);
}

// Expects adapters_ to hold no list yet, since the assignment replaces the pointer without freeing
// it.
void CZNNetCardInfo::GetInfo() {
  znwin::unique_hlocal list;
  error_ = znpublic::ReadAdapters(RealSystem(), list);
  // release() passes ownership to the member; otherwise `list` would free the block on return and
  // leave adapters_ dangling.
  adapters_ = list.release();
}

// Returns the code stored by GetInfo(), not the thread's last error, so later system calls do not
// change it.
DWORD CZNNetCardInfo::GetLastError() const { return error_; }

// Works from the stored list without asking the system again, so adapters added after construction
// do not appear.
std::map<std::wstring, std::wstring> CZNNetCardInfo::GetNetCardMACAddress() const {
  return znpublic::MacAddresses(static_cast<const IP_ADAPTER_INFO*>(adapters_));
}
