// The system calls behind the account and group work, replaceable by tests: the network
// management functions of the machine's own accounts, the machine's names, and the directory
// service (bound objects behind a small interface, so a test directory can stand in).
#pragma once
#include <winsock2.h>  // before windows.h
#include <windows.h>
#include <lm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace znagent::accounts {

// The network management functions, exactly as the system declares them.
struct NetCalls {
  decltype(&::NetUserAdd) userAdd = nullptr;
  decltype(&::NetUserSetInfo) userSetInfo = nullptr;
  decltype(&::NetUserDel) userDel = nullptr;
  decltype(&::NetUserEnum) userEnum = nullptr;
  decltype(&::NetUserGetInfo) userGetInfo = nullptr;
  decltype(&::NetUserGetGroups) userGetGroups = nullptr;
  decltype(&::NetLocalGroupAdd) groupAdd = nullptr;
  decltype(&::NetLocalGroupDel) groupDel = nullptr;
  decltype(&::NetLocalGroupEnum) groupEnum = nullptr;
  decltype(&::NetLocalGroupGetInfo) groupGetInfo = nullptr;
  decltype(&::NetLocalGroupAddMembers) groupAddMembers = nullptr;
  decltype(&::NetLocalGroupDelMembers) groupDelMembers = nullptr;
  decltype(&::NetLocalGroupGetMembers) groupGetMembers = nullptr;
  decltype(&::NetServerEnum) serverEnum = nullptr;
  decltype(&::NetApiBufferFree) bufferFree = nullptr;
};

// The machine's DNS domain name and NetBIOS computer name; false when unreadable.
struct NameCalls {
  std::function<bool(std::string&)> dnsDomain;
  std::function<bool(std::string&)> computerName;
};

// One row of a directory search: attribute name (as asked) to its values.
struct SearchRow {
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> columns;
  const std::vector<std::wstring>* Find(const std::wstring& name) const;
};

// A bound directory object. Each call is valid only for the interface it was bound with;
// failures are HRESULTs (the system's last-error value is set where the system sets it).
class DirObject {
 public:
  virtual ~DirObject() = default;
  // container
  virtual HRESULT Create(const std::wstring& cls, const std::wstring& rdn,
                         std::unique_ptr<DirObject>& child) = 0;
  virtual HRESULT Delete(const std::wstring& cls, const std::wstring& rdn) = 0;
  // any object
  virtual HRESULT Put(const std::wstring& attribute, const std::wstring& value) = 0;
  virtual HRESULT SetInfo() = 0;
  virtual HRESULT Get(const std::wstring& attribute, std::wstring& value) = 0;
  // user
  virtual HRESULT SetPassword(const std::wstring& password) = 0;
  virtual HRESULT PutAccountDisabled(bool disabled) = 0;
  virtual HRESULT Groups(std::vector<std::wstring>& paths) = 0;
  // group; `extended` gets the directory's extended error of a failed add
  virtual HRESULT Add(const std::wstring& path, DWORD& extended) = 0;
  virtual HRESULT Remove(const std::wstring& path) = 0;
  virtual HRESULT Members(std::vector<std::wstring>& paths) = 0;
  // search (page size, subtree or one level)
  virtual HRESULT Search(const std::wstring& filter, const std::vector<std::wstring>& attributes,
                         bool subtree, int pageSize, std::vector<SearchRow>& rows) = 0;
};

enum class BindAs { Container, Object, User, Group, Search };

using DirectoryBinder =
    std::function<HRESULT(const std::wstring& path, BindAs as, std::unique_ptr<DirObject>& out)>;

// The system's calls.
const NetCalls& SystemNetCalls();
NameCalls SystemNameCalls();
// Binds through the directory service interfaces (COM must be initialised on the thread).
HRESULT SystemBind(const std::wstring& path, BindAs as, std::unique_ptr<DirObject>& out);

// Tests replace the calls; null / empty functions restore the system's.
void SetAccountSeamsForTest(const NetCalls* net, NameCalls names, DirectoryBinder bind);

// The calls in use.
const NetCalls& Net();
const NameCalls& Names();
HRESULT Bind(const std::wstring& path, BindAs as, std::unique_ptr<DirObject>& out);

}  // namespace znagent::accounts
