// The caller's half of the agent task protocol. The header words are big-endian; the status
// word of the answer is taken as it arrives. The answer is read field by field through the
// core's ResponseReader, which bounds the result length before the body is allocated.
#include "TaskClient.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ByteStream.h"
#include "LibraryLog.h"
#include "LibraryState.h"
#include "agentproto/task_frame.h"

using znagent::LibraryLog;
namespace ap = zncore::agentproto;

namespace {

constexpr DWORD kSendTimeoutMs = 5000;

bool HooksComplete(const HTTP_FUN* hooks) {
  return !hooks || (hooks->BeforeSend && hooks->BeforeReceive && hooks->AfterReceive);
}

// A failed receive with no error of its own (an orderly close) must not read as success.
void KeepFailureCode() {
  if (::WSAGetLastError() == 0) ::WSASetLastError(static_cast<int>(ERR_NET_RECEIVE_DATA));
}

bool ReceiveAll(SOCKET s, unsigned char* buffer, int length) {
  int have = 0;
  while (have < length) {
    int got = ::recv(s, reinterpret_cast<char*>(buffer + have), length - have, 0);
    if (got <= 0) {
      if (got == 0) ::WSASetLastError(0);
      KeepFailureCode();
      return false;
    }
    have += got;
  }
  return true;
}

}  // namespace

TaskClient::WinsockUser::WinsockUser() {
  WSADATA data;
  started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
TaskClient::WinsockUser::~WinsockUser() {
  if (started) ::WSACleanup();
}

TaskClient::TaskClient() : m_dwTaskId(0), m_strPort("1234") {}

TaskClient::~TaskClient() {
  if (m_socket) ::shutdown(m_socket.get(), SD_BOTH);
  m_socket.reset();
}

int TaskClient::SetSite(const std::string& host, const std::string& port) {
  try {
    m_strHost = host;
    m_strPort = port;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int TaskClient::SetTaskId(DWORD id) {
  if (m_pTask && id == m_dwTaskId) return 1;
  std::unique_ptr<ZTask> task(CreateZTask(id));
  if (!task) {
    LibraryLog("CreateZTask failed");
    return 0;
  }
  m_requests.clear();
  m_pTask = std::move(task);
  m_dwTaskId = id;
  return 1;
}

int TaskClient::AddRequest(const unsigned char* data, int length) {
  if (!data || length < 1) {
    LibraryLog("AddRequest Parameter error");
    return 0;
  }
  std::unique_ptr<REQUEST_DATA> request(new (std::nothrow) REQUEST_DATA);
  if (!request) {
    LibraryLog("AddRequest : new REQUEST_DATA failed");
    return 0;
  }
  request->pData.reset(new (std::nothrow) unsigned char[length]);
  if (!request->pData) {
    LibraryLog("AddRequest : new [%d] bytes failed", length);
    return 0;
  }
  std::memcpy(request->pData.get(), data, static_cast<std::size_t>(length));
  request->nLength = length;
  try {
    m_requests.push_back(std::move(request));
  } catch (const std::bad_alloc&) {
    LibraryLog("AddRequest : new REQUEST_DATA failed");
    return 0;
  }
  return 1;
}

znwin::unique_socket TaskClient::ConnectServer(const char* host, int port) {
  znwin::unique_socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s) {
    LibraryLog("socket failed");
    return {};
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = ::inet_addr(host ? host : "");
  // No name resolution; a text that is not an address (or a port out of range) is not tried.
  if (addr.sin_addr.s_addr == INADDR_NONE || port < 1 || port > 65535 ||
      ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    DWORD error = ::WSAGetLastError();
    LibraryLog("connect failed");
    s.reset();
    ::WSASetLastError(error ? static_cast<int>(error) : WSAEADDRNOTAVAIL);
    return {};
  }
  DWORD timeout = kSendTimeoutMs;
  if (::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout) != 0)
    LibraryLog("setsockopt failed");
  // Every wait for the agent is bounded: a receive that times out fails with WSAETIMEDOUT.
  DWORD receive = znagent::GetTaskReceiveTimeout();
  if (::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive),
                   sizeof receive) != 0)
    LibraryLog("setsockopt failed");
  return s;
}

int TaskClient::SendRequest(int workEnv, const std::string& root, SOCKET s,
                            const HTTP_FUN* hooks) {
  if (!HooksComplete(hooks)) {
    LibraryLog("SendRequest : Parameter Error");
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A connection we make is ours to close on failure; a caller's stays the caller's.
  znwin::unique_socket own;
  if (s == INVALID_SOCKET) {
    own = ConnectServer(m_strHost.c_str(), std::atoi(m_strPort.c_str()));
    if (!own) {
      LibraryLog("ConnectServer failed");
      return 0;
    }
    s = own.get();
  }

  try {
    ByteStream request(1024, 1024);
    const REQUEST_DATA* block = m_requests.empty() ? nullptr : m_requests.front().get();
    if (root.size() > ap::kMaxRootBytes) {
      LibraryLog("SendRequest : Parameter Error");
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    int ok = request.PutDWORD(htonl(m_dwTaskId)) &&
             request.PutDWORD(htonl(static_cast<u_long>(workEnv))) &&
             request.PutDWORD(htonl(static_cast<u_long>(root.size()))) &&
             request.PutBytes(root.data(), static_cast<int>(root.size())) &&
             request.PutDWORD(htonl(block ? static_cast<u_long>(block->nLength) : 0)) &&
             (!block || request.PutBytes(block->pData.get(), block->nLength));
    if (!ok) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    if (hooks && hooks->BeforeSend(s, request.GetSize()) == 0) return 0;
    // Header and block in one send: a peer may read them as one unit.
    int sent = ::send(s, reinterpret_cast<const char*>(request.GetBuffer()), request.GetSize(), 0);
    if (sent < request.GetSize()) {
      LibraryLog("Send Data of Request failed");
      return 0;
    }
  } catch (const ZStreamException&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  own.release();
  m_socket.reset(s);
  return 1;
}

bool TaskClient::ReceiveField(SOCKET s, unsigned char* buffer, int length, const HTTP_FUN* hooks) {
  if (!hooks) return ReceiveAll(s, buffer, length);
  int have = 0;
  while (have < length) {
    int wanted = length - have;
    int answer;
    do {
      answer = hooks->BeforeReceive(s, &wanted);
    } while (answer == 2);
    if (answer == 0) {
      KeepFailureCode();
      return false;
    }
    // A hook may only lower the count, and must leave at least one byte.
    if (wanted < 1 || wanted > length - have) {
      ::WSASetLastError(static_cast<int>(ERR_NET_RECEIVE_DATA));
      return false;
    }
    if (!ReceiveAll(s, buffer + have, wanted)) return false;
    hooks->AfterReceive(wanted);
    have += wanted;
  }
  return true;
}

DWORD TaskClient::GetTaskResult(void* out, const HTTP_FUN* hooks) {
  if (!m_pTask || !m_socket) return ERROR_INVALID_PARAMETER;
  if (!HooksComplete(hooks)) {
    LibraryLog("GetTaskResult : Parameter Error");
    return ERROR_INVALID_PARAMETER;
  }
  ap::ResponseReader reader;
  while (reader.state() == ap::ResponseReader::State::Reading) {
    int wanted = static_cast<int>(reader.Wanted());
    if (!ReceiveField(m_socket.get(), reader.WritePointer(), wanted, hooks)) {
      DWORD error = ::WSAGetLastError();
      return error ? error : ERR_NET_RECEIVE_DATA;
    }
    reader.Advance(static_cast<std::size_t>(wanted));
  }
  using Outcome = ap::ResponseReader::Outcome;
  switch (reader.outcome()) {
    case Outcome::Status:
      return reader.status();
    case Outcome::BadLength:
    case Outcome::TooLong:
      LibraryLog("Data Len Error : %d", reader.length());
      return ERR_NET_RECEIVE_DATA_LEN;
    case Outcome::NoMemory:
      LibraryLog("GetTaskResult : new [%d] bytes failed", reader.length());
      return ERROR_NOT_ENOUGH_MEMORY;
    case Outcome::Result:
    case Outcome::Pending:
      break;
  }
  const auto& body = reader.body();
  if (m_pTask->Result2Struct(body.data(), static_cast<DWORD>(body.size()), out)) return 0;
  // A result that does not decode is a failure even when the handler recorded no code.
  return m_pTask->GetErrorCode() ? m_pTask->GetErrorCode() : ERR_NET_RECEIVE_DATA;
}
