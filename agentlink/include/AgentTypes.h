// Types shared by AgentLink's exported interface: the transport hooks, the request record the
// agent service hands to a task handler, and the agent error codes.
#pragma once
// winsock2.h must come before windows.h
#include <winsock2.h>
#include <windows.h>

#include "agentpayload/agent_records.h"

// Caller-supplied transport hooks; all three must be set when the record is given.
struct HTTP_FUN {
  // Before a block of bytes is sent; 0 aborts the send.
  int (*BeforeSend)(SOCKET s, int byteCount);
  // Before each receive with the bytes still wanted (may be lowered); 2: call again at once,
  // 0: abort (the error is the system's last-error value), other: receive *wanted bytes now.
  int (*BeforeReceive)(SOCKET s, int* wanted);
  // After each successful receive, with the byte count.
  void (*AfterReceive)(int received);
};

// The request as the agent service hands it to ZTask::SetRequest: six 32-bit words.
struct TaskRequest {
  DWORD dwReserved0;     // not read by this library
  DWORD dwLength;        // block length: T + 4
  unsigned char* pData;  // the block: big-endian T, then T bytes of items
  DWORD dwReserved3;     // not read by this library
  DWORD dwReserved4;     // not read by this library
  SOCKET s;              // connection of the request; read only by the file tasks
};

#ifndef ERR_INVALID_PARAMETER
#define ERR_INVALID_PARAMETER 0xE6000001
#define ERR_INVALID_SETTING 0xE6000002
#define ERR_NET_RECEIVE_DATA 0xE6000003
#define ERR_NET_RECEIVE_DATA_LEN 0xE6000004
#endif

// Code of a task whose work this build of the library does not carry out yet; the system's
// text for it says the function is not supported.
#ifndef ERR_TASK_NOT_AVAILABLE
#define ERR_TASK_NOT_AVAILABLE ERROR_CALL_NOT_IMPLEMENTED
#endif
