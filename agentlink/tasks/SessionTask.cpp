// Session, system-setting, single sign-on and printer handlers: the same work as in-process
// (SessionTable for the sessions, SystemWork for the rest), answered in the task formats.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "LibraryLog.h"
#include "SessionTable.h"
#include "SystemWork.h"
#include "TaskCodec.h"
#include "ZTask.h"

namespace pl = zncore::payload;
using znagent::EmitBlock;

int SessionTask::SessionCount2Result(int count, unsigned char** result, DWORD* length) {
  // The only encoder here that records an error itself. The test of both pointers below keeps a
  // call with a null argument from being reported as lack of memory.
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

// As in the account tasks, the id decides the type behind `out`: an int for the counts and Acks, a
// session list for 26, and strings for 32 and 33.
int SessionTask::Result2Struct(const unsigned char* data, DWORD length, void* out) {
  if (!znagent::ResultArgsOk(data, length, out)) return 0;
  try {
    switch (m_dwTaskId) {
      case 24:
      case 25:
        return Result2SessionCount(data, length, *static_cast<int*>(out));
      case 26:
        return Result2SessionInfo(data, length, *static_cast<std::vector<ZNSessionA>*>(out));
      // Task 32 gives two strings, the success flag and the value; task 33 gives the flag only.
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

namespace {

std::string Text(long v) {
  // Room for the longest value: a 64-bit long needs at most 20 characters with its sign, plus the
  // terminating null.
  char text[24];
  std::snprintf(text, sizeof text, "%ld", v);
  return text;
}

}  // namespace

int SessionTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  try {
    const unsigned char* items = nullptr;
    DWORD size = 0;
    std::vector<std::string> args;
    // Decoded once for all ids, but a failure is only remembered. Tasks 24, 25 and 26 take no
    // arguments and run regardless, while the other cases test itemsOk themselves. An absent
    // request counts as readable with no arguments.
    const bool itemsOk = RequestItems(items, size, false) &&
                         (size == 0 || AccountTask::Data2VecTString(items, size, args));
    switch (m_dwTaskId) {
      case 24:
      case 25: {
        // A failed enumeration is the status; the caller then reports -1.
        const int count = znagent::CountSessions(m_dwTaskId == 24);
        // Zero is a valid count and is sent as a result; only a negative one means failure.
        if (count < 0) {
          // The last error can be 0 even after a failure; ERROR_GEN_FAILURE then keeps the task
          // from failing with a code that reads as success.
          m_dwErrorCode = ::GetLastError() ? ::GetLastError() : ERROR_GEN_FAILURE;
          return 0;
        }
        return SessionCount2Result(count, result, length);
      }
      case 26: {
        std::vector<ZNSessionA> sessions;
        if (!znagent::ListSessions(sessions)) {
          m_dwErrorCode = ::GetLastError() ? ::GetLastError() : ERROR_GEN_FAILURE;
          return 0;
        }
        // An empty session list is still encoded, unlike the empty file listing of HostTask, which
        // produces no block.
        return SessionInfo2Result(sessions, result, length);
      }
      case 36: {
        // The value changes only when EndSession really runs, so a request without exactly two
        // items is answered with Ack 1 and ends no session.
        int ok = 1;
        if (itemsOk && args.size() == 2)
          ok = znagent::EndSession(std::atoi(args[0].c_str()), std::atoi(args[1].c_str())) ? 1 : 0;
        return AccountTask::Ack2Result(ok, result, length);
      }
      case 43: {
        // The Ack says whether the request could be read; only a title and a message are sent.
        if (itemsOk && args.size() == 2) znagent::BroadcastToSessions(args[0], args[1]);
        return AccountTask::Ack2Result(itemsOk ? 1 : 0, result, length);
      }
      case 32: {
        // The success flag and the value, for a request of exactly one item.
        if (!itemsOk || args.size() != 1) return 0;
        // Starts at 0 so that a defined number is sent even when the setting cannot be read.
        long value = 0;
        const bool ok = znagent::ReadSysSetting(std::atol(args[0].c_str()), &value);
        // The return value tells only whether the block was built; whether the setting was read is
        // in the first string. A setting of 5 travels as "1", "5".
        return AccountTask::VecTStringToResult({Text(ok ? 1 : 0), Text(value)}, result, length);
      }
      case 33: {
        if (!itemsOk || args.size() != 2) return 0;
        const bool ok =
            znagent::WriteSysSetting(std::atol(args[0].c_str()), std::atol(args[1].c_str()));
        // A failed write is likewise reported inside the block, as "0", and not through the return
        // value.
        return AccountTask::VecTStringToResult({Text(ok ? 1 : 0)}, result, length);
      }
      case 40:
      case 41: {
        // Answered like task 36: the Ack is 0 only if the flag was to be written and the write
        // failed.
        int ok = 1;
        if (itemsOk && args.size() == 1)
          ok = znagent::WriteSsoFlag(m_dwTaskId == 40 ? "SSOEnabled" : "Z3SSOEnabled",
                                     std::atoi(args[0].c_str()))
                   ? 1
                   : 0;
        return AccountTask::Ack2Result(ok, result, length);
      }
      default:
        return NotAvailable();
    }
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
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
    // No switch on the id is needed, since a printer task has a single result type; `out` must be
    // a vector of ZNPrinterA.
    return Result2PrintInfo(data, length, *static_cast<std::vector<ZNPrinterA>*>(out));
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

int PrinterTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  try {
    std::vector<ZNPrinterA> printers;
    // The request is not read at all, as the listing takes no arguments. A failed listing is
    // reported as lack of memory, while an empty one still goes to the encoder.
    if (!znagent::ListPrinters(printers)) {
      m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
      return 0;
    }
    return PrintInfo2Result(printers, result, length);
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}
