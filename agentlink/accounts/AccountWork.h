// The work behind the account and group operations, in the machine's own accounts (work
// environment 0) or in its domain's directory (any other value). The same functions run
// in-process (ZAgent without a site) and on the agent inside DoTask. Each returns 1 or 0;
// `error` gets the failure's code, lists stop at their first failing element.
#pragma once
#include <string>
#include <vector>

#include "AgentTypes.h"
#include "agentpayload/agent_records.h"

namespace znagent::accounts {

struct Env {
  int workEnv = 0;    // 0: this machine's accounts; else the domain's directory
  std::string root;   // the library's directory root
  DWORD error = 0;    // the failure's code
  bool domain() const { return workEnv != 0; }
};

// The environment of a call: the work environment and the library's current root.
Env EnvFor(int workEnv);

int GetUser(Env& env, const std::string& container, std::vector<ZNUserInfoA>& users, int subtree);
int AddUser(Env& env, const std::vector<std::string>& names,
            const std::vector<std::string>& passwords);
int DeleteUser(Env& env, const std::vector<std::string>& names);
int ChangePasswd(Env& env, const std::vector<std::string>& names,
                 const std::vector<std::string>& oldPasswords,
                 const std::vector<std::string>& newPasswords);
int GetUserGroup(Env& env, const std::string& user, std::vector<ZNUserGroupA>& groups);
int AddUserToGroups(Env& env, const std::string& user, const std::vector<std::string>& groups);
int RemoveUserFromGroups(Env& env, const std::string& user,
                         const std::vector<std::string>& groups);
int AddUserToBuiltinGroups(Env& env, const std::string& user,
                           const std::vector<std::string>& groups);
int RemoveUserFromBuiltinGroups(Env& env, const std::string& user,
                                const std::vector<std::string>& groups);

int GetGroup(Env& env, const std::string& container, std::vector<ZNUserInfoA>& groups,
             int subtree);
int AddGroup(Env& env, const std::vector<std::string>& groups);
int RemoveGroup(Env& env, const std::vector<std::string>& groups);
int AddGroupUsers(Env& env, const std::string& group, const std::vector<std::string>& users);
int RemoveGroupUsers(Env& env, const std::string& group, const std::vector<std::string>& users);
int ShowGroupUsers(Env& env, const std::string& group, std::vector<std::string>& users);
int GetGroupUsersInfo(Env& env, const std::string& group, std::vector<ZNUserInfoA>& users);

// Always in the directory.
int GetUserLoginName(Env& env, const std::string& account, std::string& first,
                     std::string& second);
int IsLDAPObjectExist(Env& env, const std::string& name, int isGroup);

// The domain's controllers, from the server list of the primary domain.
int GetDnCtrl(Env& env, std::string& controller);
// Listed in the server list; `result` 1 for a (primary or backup) domain controller.
int IsDnCtrl(Env& env, int& result);
// Listed in the server list; `result` 1 when it is not a domain controller.
int IsComputer(Env& env, int& result);

}  // namespace znagent::accounts
