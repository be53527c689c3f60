// Task handlers. One handler carries one task: on the caller's side it decodes the result
// (Result2Struct), on the agent's side it decodes the request, does the work and encodes the
// result (DoTask). CreateZTask picks the class for a task id:
//   AccountTask 1-13, 37; GroupTask 14-23, 42; SessionTask 24-26, 32, 33, 36, 40, 41, 43;
//   PrinterTask 27; HostTask 28-31, 34, 35, 38, 39, 44-47.
// The payload codecs are static members; result blocks they and DoTask hand out come from
// array new and are given back with ZTask::FreeResult.
//
// Output objects of Result2Struct, by task id:
//   int*                        2-5, 7-13, 15-19, 21-23, 36, 39-41, 43, 47 (the Ack value);
//                               24, 25 (the session count)
//   std::vector<ZNUserInfoA>*   1, 42; 14 (name, description pairs)
//   std::vector<ZNUserGroupA>*  6
//   std::vector<std::string>*   20, 31-35, 37, 38, 46; 30: on entry the icon paths asked for,
//                               on return those written
//   std::vector<ZNSessionA>*    26
//   std::vector<ZNPrinterA>*    27
//   std::vector<FileAttrA>*     28
//   std::vector<ExistAttr>*     29
#pragma once
#include <string>
#include <vector>

#include "AgentLinkExport.h"
#include "AgentTypes.h"

class AGENTLINK_API ZTask {
 public:
  ZTask();
  ZTask(const ZTask&) = delete;
  ZTask& operator=(const ZTask&) = delete;

  // Keeps a deep copy of the record and its block; 1, or 0 when memory runs out (the earlier
  // copy then stays).
  virtual int SetRequest(const TaskRequest* request);
  // Caller side: decodes the result items into the task's output object; non-zero on success.
  virtual int Result2Struct(const unsigned char* data, DWORD length, void* out) = 0;
  // Agent side: runs the stored request; the encoded result (or null) goes to *result.
  virtual int DoTask(unsigned char** result, DWORD* length) = 0;
  virtual ~ZTask();

  int SetWorkEnv(int value, int* old);
  int GetWorkEnv() const { return m_nWorkEnv; }
  DWORD GetTaskId() const { return m_dwTaskId; }
  void SetTaskId(DWORD id) { m_dwTaskId = id; }
  DWORD GetErrorCode() const { return m_dwErrorCode; }
  void SetErrorCode(DWORD code) { m_dwErrorCode = code; }
  const TaskRequest* GetRequest() const { return m_pRequest; }

  static void FreeResult(unsigned char* result);

 protected:
  // The stored request's item area; false (and "DoTask : Request Error" logged) when there is
  // no block or its count does not match its length. No block at all gives an empty area.
  bool RequestItems(const unsigned char*& items, DWORD& length, bool blockRequired) const;
  // Records that the work of this task is not carried out by this build.
  int NotAvailable();

  TaskRequest* m_pRequest;
  int m_nWorkEnv;
  DWORD m_dwTaskId;
  DWORD m_dwErrorCode;
};

// Codecs of the string lists, group members, privileges, Acks, users and groups. GroupTask
// uses these too.
class AGENTLINK_API AccountTask : public ZTask {
 public:
  int Result2Struct(const unsigned char* data, DWORD length, void* out) override;
  int DoTask(unsigned char** result, DWORD* length) override;

  static int VecTStringToResult(const std::vector<std::string>& vec, unsigned char** result,
                                DWORD* length);
  static int Data2VecTString(const unsigned char* data, DWORD length,
                             std::vector<std::string>& vec);
  static int VecTString2ToResult(const std::vector<std::string>& vec1,
                                 const std::vector<std::string>& vec2, unsigned char** result,
                                 DWORD* length);
  static int Data2VecTString2(const unsigned char* data, DWORD length,
                              std::vector<std::string>& vec1, std::vector<std::string>& vec2);
  static int VecTString3ToResult(const std::vector<std::string>& vec1,
                                 const std::vector<std::string>& vec2,
                                 const std::vector<std::string>& vec3, unsigned char** result,
                                 DWORD* length);
  static int Data2VecTString3(const unsigned char* data, DWORD length,
                              std::vector<std::string>& vec1, std::vector<std::string>& vec2,
                              std::vector<std::string>& vec3);
  static int StrVecToResult(const std::string& name, const std::vector<std::string>& vec,
                            unsigned char** result, DWORD* length);
  static int Data2GroupUser(const unsigned char* data, DWORD length, std::string& name,
                            std::vector<std::string>& vec);
  static int Privilege2Result(const std::vector<ZPrivilege*>& list, unsigned char** result,
                              DWORD* length);
  static int Data2Privilege(const unsigned char* data, DWORD length, std::string& name,
                            std::vector<std::string>& list);
  static int Result2Privilege(const unsigned char* data, DWORD length,
                              std::vector<ZPrivilege*>& out);
  static int Ack2Result(int value, unsigned char** result, DWORD* length);
  static int Result2Ack(const unsigned char* data, DWORD length, int& value);
  static int VecUser2Result(const std::vector<ZNUserInfoA>& users, unsigned char** result,
                            DWORD* length);
  static int Data2VecUser(const unsigned char* data, DWORD length,
                          std::vector<ZNUserInfoA>& users);
  static int VecUserGroup2Result(const std::vector<ZNUserGroupA>& groups,
                                 unsigned char** result, DWORD* length);
  static int Data2VecUserGroup(const unsigned char* data, DWORD length,
                               std::vector<ZNUserGroupA>& groups);
};

class AGENTLINK_API GroupTask : public ZTask {
 public:
  int Result2Struct(const unsigned char* data, DWORD length, void* out) override;
  int DoTask(unsigned char** result, DWORD* length) override;
};

class AGENTLINK_API SessionTask : public ZTask {
 public:
  int Result2Struct(const unsigned char* data, DWORD length, void* out) override;
  int DoTask(unsigned char** result, DWORD* length) override;

  // An allocation failure also records error code 8.
  int SessionCount2Result(int count, unsigned char** result, DWORD* length);
  static int Result2SessionCount(const unsigned char* data, DWORD length, int& count);
  static int SessionInfo2Result(const std::vector<ZNSessionA>& sessions, unsigned char** result,
                                DWORD* length);
  static int Result2SessionInfo(const unsigned char* data, DWORD length,
                                std::vector<ZNSessionA>& sessions);
};

class AGENTLINK_API PrinterTask : public ZTask {
 public:
  int Result2Struct(const unsigned char* data, DWORD length, void* out) override;
  int DoTask(unsigned char** result, DWORD* length) override;

  static int PrintInfo2Result(const std::vector<ZNPrinterA>& printers, unsigned char** result,
                              DWORD* length);
  static int Result2PrintInfo(const unsigned char* data, DWORD length,
                              std::vector<ZNPrinterA>& printers);
};

class AGENTLINK_API HostTask : public ZTask {
 public:
  int Result2Struct(const unsigned char* data, DWORD length, void* out) override;
  int DoTask(unsigned char** result, DWORD* length) override;

  static int VecFileAttr2Result(const std::vector<FileAttrA>& files, unsigned char** result,
                                DWORD* length);
  static int Result2FileAttr(const unsigned char* data, DWORD length,
                             std::vector<FileAttrA>& files);
  static int ExistAttr2Result(const std::vector<ExistAttr>& attrs, unsigned char** result,
                              DWORD* length);
  static int Result2ExistAttr(const unsigned char* data, DWORD length,
                              std::vector<ExistAttr>& attrs);
  static int Files2Result(const std::vector<std::string>& files,
                          const std::vector<std::string>& targets, unsigned char** result,
                          DWORD* length);
  // With `expected`, only names in it are written.
  static int Result2Files(const unsigned char* data, DWORD length,
                          std::vector<std::string>& names,
                          const std::vector<std::string>* expected = nullptr);
};

// A new handler of the class for `id` with its task id set; null for ids outside 1..47 or when
// memory runs out. The caller owns it (delete is safe across modules: the destructor is
// virtual). ZAgent::CreateZTask and ZAgentW::CreateZTask are this function.
AGENTLINK_API ZTask* CreateZTask(DWORD id);
