// The handler base and CreateZTask. Handlers never let an exception out: they are called from
// other modules (the agent service), where it could not be caught.
#include "ZTask.h"

#include <cstring>
#include <new>

#include "LibraryLog.h"
#include "NotAvailable.h"
#include "TaskCodec.h"
#include "agentproto/task_frame.h"

namespace znagent {

// Returns the code as well as logging, so a caller can store it as its error code in one step, as
// ZTask::NotAvailable does.
DWORD ReportNotAvailable(const char* operation) {
  LibraryLog("%s : not available in this build", operation);
  return ERR_TASK_NOT_AVAILABLE;
}

bool ResultArgsOk(const unsigned char* data, DWORD length, void* out) {
  if (data && length && out) return true;
  LibraryLog("Result2Struct : Parameter Error");
  return false;
}

// After success the outputs are null and 0, so a handler that fails later hands back no stale
// pointer.
bool DoTaskArgsOk(unsigned char** result, DWORD* length) {
  if (!result || !length) {
    LibraryLog("DoTask : Parameter Error");
    return false;
  }
  *result = nullptr;
  *length = 0;
  return true;
}

}  // namespace znagent

ZTask::ZTask() : m_pRequest(nullptr), m_nWorkEnv(0), m_dwTaskId(0), m_dwErrorCode(0) {}

ZTask::~ZTask() {
  if (m_pRequest) {
    delete[] m_pRequest->pData;
    delete m_pRequest;
  }
}

// Takes a deep copy, so the caller may free its request at once. The copy is completed before the
// old request is released: a failed allocation returns 0 and keeps the previous request.
int ZTask::SetRequest(const TaskRequest* request) {
  if (!request || (request->dwLength && !request->pData)) return 0;
  auto* copy = new (std::nothrow) TaskRequest(*request);
  if (!copy) return 0;
  // The structure copy still points at the caller's bytes; without this reset an empty request
  // would later delete memory it does not own.
  copy->pData = nullptr;
  if (request->dwLength) {
    copy->pData = new (std::nothrow) unsigned char[request->dwLength];
    if (!copy->pData) {
      delete copy;
      return 0;
    }
    std::memcpy(copy->pData, request->pData, request->dwLength);
  }
  if (m_pRequest) {
    delete[] m_pRequest->pData;
    delete m_pRequest;
  }
  m_pRequest = copy;
  return 1;
}

int ZTask::SetWorkEnv(int value, int* old) {
  if (old) *old = m_nWorkEnv;
  m_nWorkEnv = value;
  return 1;
}

// For blocks made with array new, as EmitBlock hands out; freeing them here keeps allocation and
// release in the same module.
void ZTask::FreeResult(unsigned char* result) { delete[] result; }

// The block starts with a four-byte count of the bytes after it: a block of 20 bytes must carry
// 16, and items then covers those 16. The pointer leads into the stored request, so it is valid
// until the next SetRequest or the destructor. With blockRequired false, a missing block is a
// success with null items.
bool ZTask::RequestItems(const unsigned char*& items, DWORD& length, bool blockRequired) const {
  items = nullptr;
  length = 0;
  if (!m_pRequest || !m_pRequest->pData || m_pRequest->dwLength == 0) {
    if (!blockRequired) return true;
    znagent::LibraryLog("DoTask : Request Error");
    return false;
  }
  // The count must match the block, or the items would be read out of frame.
  if (m_pRequest->dwLength < 4 ||
      zncore::agentproto::GetBE32(m_pRequest->pData) != m_pRequest->dwLength - 4) {
    znagent::LibraryLog("DoTask : Request Error");
    return false;
  }
  items = m_pRequest->pData + 4;
  length = m_pRequest->dwLength - 4;
  return true;
}

int ZTask::NotAvailable() {
  m_dwErrorCode = znagent::ReportNotAvailable("DoTask");
  return 0;
}

// The caller owns the returned object. Null means either an id without a class or a failed
// allocation.
ZTask* CreateZTask(DWORD id) {
  using zncore::agentproto::TaskClass;
  ZTask* task = nullptr;
  switch (zncore::agentproto::ClassOfTask(id)) {
    case TaskClass::Account: task = new (std::nothrow) AccountTask; break;
    case TaskClass::Group: task = new (std::nothrow) GroupTask; break;
    case TaskClass::Session: task = new (std::nothrow) SessionTask; break;
    case TaskClass::Printer: task = new (std::nothrow) PrinterTask; break;
    case TaskClass::Host: task = new (std::nothrow) HostTask; break;
    case TaskClass::None: return nullptr;
  }
  if (task) task->SetTaskId(id);
  return task;
}
