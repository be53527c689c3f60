// TaskClient: one task over one fresh connection to the agent. SetSite, SetTaskId, AddRequest,
// SendRequest (header and block in a single send), GetTaskResult; the destructor closes the
// connection. All calls block on the caller's thread.
#pragma once
#include <list>
#include <memory>
#include <string>

#include "AgentTypes.h"
#include "ZTask.h"
#include "win/handles/handles.h"

struct REQUEST_DATA {
  std::unique_ptr<unsigned char[]> pData;
  int nLength;  // at least 1
};

class TaskClient {
 public:
  TaskClient();
  ~TaskClient();
  TaskClient(const TaskClient&) = delete;
  TaskClient& operator=(const TaskClient&) = delete;

  int SetSite(const std::string& host, const std::string& port);
  int SetTaskId(DWORD id);
  int AddRequest(const unsigned char* data, int length);
  // s: INVALID_SOCKET to connect to the site, or a connection the caller made. Once the
  // request is sent the TaskClient owns the connection (also the caller's).
  int SendRequest(int workEnv, const std::string& root, SOCKET s, const HTTP_FUN* hooks);
  // 0 on success, else the agent's status, ERR_NET_RECEIVE_DATA_LEN, 8, the system's error or
  // the handler's error code.
  DWORD GetTaskResult(void* out, const HTTP_FUN* hooks);

  ZTask* GetTask() const { return m_pTask.get(); }
  DWORD GetTaskId() const { return m_dwTaskId; }
  SOCKET GetSocket() const { return m_socket.get(); }

  // A connection with a 5000 ms send time-out, or an empty handle (logged).
  static znwin::unique_socket ConnectServer(const char* host, int port);
  // Receives exactly `length` bytes, through the hooks when given; false on failure with the
  // reason in the system's last-error value (ERR_NET_RECEIVE_DATA when the peer just closed).
  static bool ReceiveField(SOCKET s, unsigned char* buffer, int length, const HTTP_FUN* hooks);

 private:
  struct WinsockUser {
    WinsockUser();
    ~WinsockUser();
    bool started;
  };

  WinsockUser m_winsock;
  DWORD m_dwTaskId;
  std::unique_ptr<ZTask> m_pTask;
  std::list<std::unique_ptr<REQUEST_DATA>> m_requests;
  std::string m_strHost;
  std::string m_strPort;
  znwin::unique_socket m_socket;
};
