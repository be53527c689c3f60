// Session, system-setting and printer handlers. Their work is not carried out yet: every task
// answers ERR_TASK_NOT_AVAILABLE on the agent side; the caller side decodes their results.
#include <new>
#include <vector>

#include "LibraryLog.h"
#include "TaskCodec.h"
#include "ZTask.h"

namespace pl = zncore::payload;
using znagent::EmitBlock;

int SessionTask::SessionCount2Result(int count, unsigned char** result, DWORD* length) {
  int ok = EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::SessionCount2Result(count, b, n);
  });
  if (!ok && result && length) m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
  return ok;
}
int SessionTask::Result2SessionCount(const unsigned char* data, DWORD length, int& count) {
  return znagent::NoThrow([&] { return pl::Result2SessionCount(data, length, count); });
}
int SessionTask::SessionInfo2Result(const std::vector<ZNSessionA>& sessions,
                                    unsigned char** result, DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::SessionInfo2Result(sessions, b, n);
  });
}
int SessionTask::Result2SessionInfo(const unsigned char* data, DWORD length,
                                    std::vector<ZNSessionA>& sessions) {
  return znagent::NoThrow([&] { return pl::Result2SessionInfo(data, length, sessions); });
}

int SessionTask::Result2Struct(const unsigned char* data, DWORD length, void* out) {
  if (!znagent::ResultArgsOk(data, length, out)) return 0;
  try {
    switch (m_dwTaskId) {
      case 24:
      case 25:
        return Result2SessionCount(data, length, *static_cast<int*>(out));
      case 26:
        return Result2SessionInfo(data, length, *static_cast<std::vector<ZNSessionA>*>(out));
      case 32:
      case 33:
        return AccountTask::Data2VecTString(data, length,
                                            *static_cast<std::vector<std::string>*>(out));
      default:
        return AccountTask::Result2Ack(data, length, *static_cast<int*>(out));
    }
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

int SessionTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  return NotAvailable();
}

int PrinterTask::PrintInfo2Result(const std::vector<ZNPrinterA>& printers, unsigned char** result,
                                  DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::PrintInfo2Result(printers, b, n);
  });
}
int PrinterTask::Result2PrintInfo(const unsigned char* data, DWORD length,
                                  std::vector<ZNPrinterA>& printers) {
  return znagent::NoThrow([&] { return pl::Result2PrintInfo(data, length, printers); });
}

int PrinterTask::Result2Struct(const unsigned char* data, DWORD length, void* out) {
  if (!znagent::ResultArgsOk(data, length, out)) return 0;
  try {
    return Result2PrintInfo(data, length, *static_cast<std::vector<ZNPrinterA>*>(out));
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

int PrinterTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  return NotAvailable();
}
