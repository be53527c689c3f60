// AgentLink's client classes. ZAgent takes ANSI strings, ZAgentW UTF-16 ones; both carry the
// same settings and operations. An object with an empty host does the work in-process; with a
// host set, each operation becomes one task sent to the agent at that host and port.
//
// Every operation returns 1 (true) or 0 (false) unless noted, and keeps a code of the last
// operation that GetErrorCode / GetErrorMessage report. An object is for one thread at a time.
//
// ZAgentW keeps its host, port, directory root and file-copy site in ANSI; each of its
// operations runs through a temporary ZAgent with the same settings.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "AgentLinkExport.h"
#include "AgentTypes.h"

class ZTask;

// Wide forms of the records in agentpayload/agent_records.h.
struct ZNUserInfoW {
  std::wstring name;
  std::wstring description;

  bool operator==(const ZNUserInfoW&) const = default;
};

struct ZNUserGroupW {
  std::wstring groupName;

  bool operator==(const ZNUserGroupW&) const = default;
};

// firstText and thirdText are set by the agent service and carried through unchanged.
struct ZNSessionW {
  int sessionId = 0;
  std::wstring firstText;
  std::wstring macAddress;
  std::wstring thirdText;
  std::wstring clientIp;

  bool operator==(const ZNSessionW&) const = default;
};

// sessionId is 0 for printers not bound to a session.
struct ZNPrinterW {
  int sessionId = 0;
  std::wstring printerName;

  bool operator==(const ZNPrinterW&) const = default;
};

struct FileAttrW {
  std::wstring name;
  int isDirectory = 0;  // 1 or 0

  bool operator==(const FileAttrW&) const = default;
};

class AGENTLINK_API ZAgent {
 public:
  ZAgent();
  ZAgent(int workEnv, const std::string& host, const std::string& port);
  ZAgent(const ZAgent& other);
  ZAgent& operator=(const ZAgent& other);
  ~ZAgent();

  // ---- settings ----
  // Keeps at most 23 characters of the host and 5 of the port. Returns 1.
  int SetAgentSite(const std::string& host, const std::string& port);
  int GetAgentSite(std::string& host, std::string& port);
  // Stores `value`, the previous value first into *old when `old` is given. Returns 1.
  int SetWorkEnv(int value, int* old);
  int GetWorkEnv();
  // This object's directory root, and the library's too. Returns 1.
  int SetLDAPRootSite(std::string& root);
  int GetLDAPRootSite(std::string& root) const;
  // Host and port of a second agent that FilesCopy uses. Returns 1.
  int SetFilesCopySite(std::string& host, int port);
  int GetFilesCopySite(std::string& host, int& port) const;
  DWORD GetErrorCode();
  // Returns the previous code.
  DWORD SetErrorCode(DWORD code);
  // The text of the error code. Returns 1.
  int GetErrorMessage(std::string& text);

  // A new handler for task `id` (null outside 1..47); the caller owns it.
  static ZTask* CreateZTask(DWORD id);
  static int IsDnCtrl(int& result);
  static int IsComputer(int& result);

  // ---- accounts and groups ----
  int GetUser(std::string& container, std::vector<ZNUserInfoA>& users, int subtree);
  int AddUser(std::vector<std::string>& userNames, std::vector<std::string>& userPasswds);
  int DeleteUser(std::vector<std::string>& userNames);
  int ChangePasswd(std::vector<std::string>& userNames, std::vector<std::string>& oldPasswds,
                   std::vector<std::string>& newPasswds);
  int GetUserGroup(const std::string& user, std::vector<ZNUserGroupA>& groups);
  int AddUserToGroups(const std::string& user, std::vector<std::string>& groups);
  int AddUserToBuiltinGroups(const std::string& user, std::vector<std::string>& groups);
  int RemoveUserFromBuiltinGroups(const std::string& user, std::vector<std::string>& groups);
  int RemoveUserFromGroups(const std::string& user, std::vector<std::string>& groups);
  int GetGroup(std::string& container, std::vector<ZNUserInfoA>& groups, int subtree);
  int AddGroup(std::vector<std::string>& groups);
  int RemoveGroup(std::vector<std::string>& groups);
  int AddGroupUsers(const std::string& group, std::vector<std::string>& users);
  int RemoveGroupUsers(const std::string& group, std::vector<std::string>& users);
  int ShowGroupUsers(const std::string& group, std::vector<std::string>& users);
  int GetGroupUsersInfo(const std::string& group, std::vector<ZNUserInfoA>& users);
  int GetUserLoginName(const std::string& account, std::string& first, std::string& second);
  int IsLDAPObjectExist(const std::string& name, int isGroup);
  // Always in-process.
  int GetDnCtrl(std::string& dnCtrl);

  // ---- sessions, settings, printers, host ----
  int EnableSSO(int enable);
  int EnableZ3SSO(int enable);
  // The count; -1 when the agent (or the enumeration) failed; 0 when the agent was not reached.
  int GetSessionCounts();
  int GetSessionCountsAll();
  int GetSessionInfo(std::vector<ZNSessionA>& sessions);
  // logoff: 1 log off, 0 disconnect.
  int SessionLogoff(int sessionId, int logoff);
  int BroadcastMessage(std::string& title, std::string& message);
  int GetSysSetting(long type, long* value);
  int SetSysSetting(long type, long value);
  int GetPrinterInfo(std::vector<ZNPrinterA>& printers);
  int GetHostName(std::string& hostName);
  int GetHostVersion(int& code);
  int IsProcess32(std::string& name, int& result);
  int GetServiceUserName(std::string& service, std::string& account);
  int ChangeServiceUserPasswd(std::string& service, std::string& account, std::string& password);

  // ---- files ----
  int GetImageDirectory(std::string& directory);
  int CreateIcons(std::vector<std::string>& programFiles, std::vector<std::string>& iconFiles);
  int DirList(const std::string& directory, std::vector<FileAttrA>& files);
  // socket: INVALID_SOCKET to connect to the agent site, or a connection the caller made.
  int IsFileExist(std::vector<std::string>& paths, std::vector<ExistAttr>& attrs,
                  unsigned int socket, HTTP_FUN* hooks);
  int UploadFiles(std::string& source, std::string& target, int recursive, unsigned int socket,
                  HWND window, HTTP_FUN* hooks);
  int FilesCopy(std::string& source, std::string& target, int copyOnAgent, int recursive,
                unsigned int socket, HTTP_FUN* hooks);

  // ---- not implemented: return 0 and change nothing ----
  int AddUserPrivilege(const std::string& name, std::vector<ZPrivilege*>& list);
  int RemoveUserPrivilege(const std::string& name, std::vector<ZPrivilege*>& list);
  int ShowUserPrivilege(const std::string& name, std::vector<ZPrivilege*>& list);
  int AddGroupPrivlege(const std::string& name, std::vector<ZPrivilege*>& list);
  int RemoveGroupPrivlege(const std::string& name, std::vector<ZPrivilege*>& list);
  int ShowGroupPrivilege(const std::string& name, std::vector<ZPrivilege*>& list);
  int RenameUser(std::vector<std::string>& oldNames, std::vector<std::string>& newNames);
  int RenameGroup(std::vector<std::string>& oldNames, std::vector<std::string>& newNames);

 private:
  friend class ZAgentW;

  char m_szHost[24];
  char m_szPort[6];
  int m_nWorkEnv;
  std::string m_strRootSite;
  DWORD m_dwErrorCode;
  std::string m_strFilesCopySite;
  int m_nFilesCopyPort;
};

class AGENTLINK_API ZAgentW {
 public:
  ZAgentW();
  ZAgentW(int workEnv, const std::wstring& host, const std::wstring& port);
  ZAgentW(const ZAgentW& other);
  ZAgentW& operator=(const ZAgentW& other);
  ~ZAgentW();

  // ---- settings ----
  int SetAgentSite(const std::wstring& host, const std::wstring& port);
  int GetAgentSite(std::wstring& host, std::wstring& port);
  int SetWorkEnv(int value, int* old);
  int GetWorkEnv();
  int SetLDAPRootSite(std::wstring& root);
  int GetLDAPRootSite(std::wstring& root) const;
  int SetFilesCopySite(std::wstring& host, int port);
  int GetFilesCopySite(std::wstring& host, int& port) const;
  DWORD GetErrorCode();
  DWORD SetErrorCode(DWORD code);
  int GetErrorMessage(std::wstring& text);

  static ZTask* CreateZTask(DWORD id);
  static int IsDnCtrl(int& result);
  static int IsComputer(int& result);
  // ANSI code page conversions; the number of characters written including the terminator,
  // 0 on failure.
  static int string2wstring(const std::string& in, std::wstring& out);
  static int wstring2string(const std::wstring& in, std::string& out);

  // ---- accounts and groups ----
  int GetUser(std::wstring& container, std::vector<ZNUserInfoW>& users, int subtree);
  int AddUser(std::vector<std::wstring>& userNames, std::vector<std::wstring>& userPasswds);
  int DeleteUser(std::vector<std::wstring>& userNames);
  int ChangePasswd(std::vector<std::wstring>& userNames, std::vector<std::wstring>& oldPasswds,
                   std::vector<std::wstring>& newPasswds);
  int GetUserGroup(const std::wstring& user, std::vector<ZNUserGroupW>& groups);
  int AddUserToGroups(const std::wstring& user, std::vector<std::wstring>& groups);
  int AddUserToBuiltinGroups(const std::wstring& user, std::vector<std::wstring>& groups);
  int RemoveUserFromBuiltinGroups(const std::wstring& user, std::vector<std::wstring>& groups);
  int RemoveUserFromGroups(const std::wstring& user, std::vector<std::wstring>& groups);
  int GetGroup(std::wstring& container, std::vector<ZNUserInfoW>& groups, int subtree);
  int AddGroup(std::vector<std::wstring>& groups);
  int RemoveGroup(std::vector<std::wstring>& groups);
  int AddGroupUsers(const std::wstring& group, std::vector<std::wstring>& users);
  int RemoveGroupUsers(const std::wstring& group, std::vector<std::wstring>& users);
  int ShowGroupUsers(const std::wstring& group, std::vector<std::wstring>& users);
  int GetGroupUsersInfo(const std::wstring& group, std::vector<ZNUserInfoW>& users);
  int GetUserLoginName(const std::wstring& account, std::wstring& first, std::wstring& second);
  int IsLDAPObjectExist(const std::wstring& name, int isGroup);
  int GetDnCtrl(std::wstring& dnCtrl);

  // ---- sessions, settings, printers, host ----
  int EnableSSO(int enable);
  int EnableZ3SSO(int enable);
  int GetSessionCounts();
  int GetSessionCountsAll();
  int GetSessionInfo(std::vector<ZNSessionW>& sessions);
  int SessionLogoff(int sessionId, int logoff);
  int BroadcastMessage(std::wstring& title, std::wstring& message);
  int GetSysSetting(long type, long* value);
  int SetSysSetting(long type, long value);
  int GetPrinterInfo(std::vector<ZNPrinterW>& printers);
  int GetHostName(std::wstring& hostName);
  int GetHostVersion(int& code);
  int IsProcess32(std::wstring& name, int& result);
  int GetServiceUserName(std::wstring& service, std::wstring& account);
  int ChangeServiceUserPasswd(std::wstring& service, std::wstring& account, std::wstring& password);

  // ---- files ----
  int GetImageDirectory(std::wstring& directory);
  int CreateIcons(std::vector<std::wstring>& programFiles, std::vector<std::wstring>& iconFiles);
  int DirList(const std::wstring& directory, std::vector<FileAttrW>& files);
  int IsFileExist(std::vector<std::wstring>& paths, std::vector<ExistAttr>& attrs,
                  unsigned int socket, HTTP_FUN* hooks);
  int UploadFiles(std::wstring& source, std::wstring& target, int recursive, unsigned int socket,
                  HWND window, HTTP_FUN* hooks);
  int FilesCopy(std::wstring& source, std::wstring& target, int copyOnAgent, int recursive,
                unsigned int socket, HTTP_FUN* hooks);

  // ---- not implemented: return 0 and change nothing ----
  int AddUserPrivilege(const std::wstring& name, std::vector<ZPrivilege*>& list);
  int RemoveUserPrivilege(const std::wstring& name, std::vector<ZPrivilege*>& list);
  int ShowUserPrivilege(const std::wstring& name, std::vector<ZPrivilege*>& list);
  int AddGroupPrivlege(const std::wstring& name, std::vector<ZPrivilege*>& list);
  int RemoveGroupPrivlege(const std::wstring& name, std::vector<ZPrivilege*>& list);
  int ShowGroupPrivilege(const std::wstring& name, std::vector<ZPrivilege*>& list);
  int RenameUser(std::vector<std::wstring>& oldNames, std::vector<std::wstring>& newNames);
  int RenameGroup(std::vector<std::wstring>& oldNames, std::vector<std::wstring>& newNames);

 private:
  friend class ZAgentWBridge;

  // A ZAgent with this object's root, work environment, site and error code.
  ZAgent Narrow() const;

  char m_szHost[24];
  char m_szPort[6];
  int m_nWorkEnv;
  std::string m_strRootSite;
  DWORD m_dwErrorCode;
  std::string m_strFilesCopySite;
  int m_nFilesCopyPort;
};
