// ZLog writes through a Windows file handle opened for appending, so every line goes to the
// end of the file even when copies of the same log write to it. Lines are written as a text
// mode stream would write them ("\n" becomes "\r\n").
#include "ZLog.h"

#include <iphlpapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ProgramDir.h"
#include "agentpayload/agent_log.h"

namespace {

constexpr int kDefaultBackupCount = 5;
constexpr int kDefaultSizeLimit = 0x500000;
// Serves as both log level and message level, so a new log writes its lines: 6 is not above 6.
constexpr int kDefaultLevel = 6;
constexpr int kDefaultMsgType = 2;

// The first GetAdaptersInfo call has no buffer and only reports the size needed; the second fills
// the list. Any failure, or a list with nothing but empty and loopback entries, gives 127.0.0.1.
std::string FirstHostAddress() {
  ULONG size = 0;
  if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return "127.0.0.1";
  std::vector<unsigned char> buffer(size);
  auto* adapter = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (::GetAdaptersInfo(adapter, &size) != NO_ERROR) return "127.0.0.1";
  for (; adapter; adapter = adapter->Next) {
    for (const IP_ADDR_STRING* a = &adapter->IpAddressList; a; a = a->Next) {
      if (a->IpAddress.String[0] && std::strcmp(a->IpAddress.String, "127.0.0.1") != 0)
        return a->IpAddress.String;
    }
  }
  return "127.0.0.1";
}

// Each "\n" gets a "\r" in front whatever precedes it, so "a\nb" becomes "a\r\nb" and an existing
// "\r\n" becomes "\r\r\n".
void AppendTextMode(std::string& out, const char* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] == '\n') out.push_back('\r');
    out.push_back(data[i]);
  }
}

}  // namespace

ZLog::ZLog() : ZLog(nullptr) {}

ZLog::ZLog(const char* name)
    : m_nBackupCount(kDefaultBackupCount),
      m_nSizeLimit(kDefaultSizeLimit),
      m_nLogLevel(kDefaultLevel),
      m_nMsgLevel(kDefaultLevel),
      m_nMsgType(kDefaultMsgType),
      m_nPara{0, 0, 0},
      m_strHost(FirstHostAddress()) {
  znagent::ProgramDir(m_szDir, sizeof m_szDir);
  znagent::CopyTruncated(m_szName, sizeof m_szName, name ? name : "AgentLog");
}

ZLog::ZLog(const ZLog& other)
    : m_nBackupCount(other.m_nBackupCount),
      m_nSizeLimit(other.m_nSizeLimit),
      m_nLogLevel(other.m_nLogLevel),
      m_nMsgLevel(other.m_nMsgLevel),
      m_nMsgType(other.m_nMsgType),
      m_nPara{other.m_nPara[0], other.m_nPara[1], other.m_nPara[2]},
      m_strHost(other.m_strHost) {
  std::memcpy(m_szDir, other.m_szDir, sizeof m_szDir);
  std::memcpy(m_szName, other.m_szName, sizeof m_szName);
}

ZLog& ZLog::operator=(const ZLog& other) {
  if (this == &other) return *this;
  CloseLog();  // the settings may name another file
  std::memcpy(m_szDir, other.m_szDir, sizeof m_szDir);
  std::memcpy(m_szName, other.m_szName, sizeof m_szName);
  m_nBackupCount = other.m_nBackupCount;
  m_nSizeLimit = other.m_nSizeLimit;
  m_nLogLevel = other.m_nLogLevel;
  m_nMsgLevel = other.m_nMsgLevel;
  m_nMsgType = other.m_nMsgType;
  std::memcpy(m_nPara, other.m_nPara, sizeof m_nPara);
  m_strHost = other.m_strHost;
  return *this;
}

ZLog::~ZLog() = default;

void ZLog::SetLogInfo(std::string* baseName, int* backupCount, int* sizeLimit) {
  if (baseName) znagent::CopyTruncated(m_szName, sizeof m_szName, baseName->c_str());
  if (backupCount) m_nBackupCount = *backupCount;
  if (sizeLimit) m_nSizeLimit = *sizeLimit;
}

int ZLog::SetLogLevel(int level) {
  int old = m_nLogLevel;
  m_nLogLevel = level;
  return old;
}

int ZLog::SetMsgLevel(int level) {
  int old = m_nMsgLevel;
  m_nMsgLevel = level;
  return old;
}

int ZLog::SetMsgType(int type) {
  int old = m_nMsgType;
  m_nMsgType = type;
  return old;
}

void ZLog::SetLogPara(int a, int b, int c) {
  if (a) m_nPara[0] = a;
  if (b) m_nPara[1] = b;
  if (c) m_nPara[2] = c;
}

// With the default name, number 0 gives "AgentLog0.log" and number 1 the newest backup,
// "AgentLog1.log".
std::string ZLog::FileName(int number) const {
  return std::string(m_szDir) + m_szName + std::to_string(number) + ".log";
}

bool ZLog::OpenLog() {
  CloseLog();
  // Append access without general write access makes the system put each write at the current end
  // of the file. OPEN_ALWAYS creates a missing log, which is the normal case right after a
  // rotation.
  m_file.reset(::CreateFileA(FileName(0).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(m_file);
}

void ZLog::CloseLog() { m_file.reset(); }

bool ZLog::BackupCheck() {
  const std::string current = FileName(0);
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!::GetFileAttributesExA(current.c_str(), GetFileExInfoStandard, &info)) {
    // A log that does not exist yet needs no rotation; OpenLog creates it.
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // One file only: nothing to rotate into, and deleting the full log would lose it.
  if (m_nBackupCount <= 1) return true;
  // The size is checked before a line is added, so a log may pass the limit by its last line. With
  // the default limit, 5242879 bytes still takes another line and 5242880 rotates.
  ULONGLONG size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  // A limit of 0 or less is reached by any log, so every write starts a new one.
  if (m_nSizeLimit > 0 && size < static_cast<ULONGLONG>(m_nSizeLimit)) return true;

  // Our own handle does not share delete access, so DeleteFileA would fail while it is open.
  CloseLog();
  // Copies run from the oldest down so that no file is overwritten before it has moved up. With a
  // count of 5 they are 3 to 4, 2 to 3, 1 to 2 and 0 to 1; the former 4 is lost.
  for (int i = m_nBackupCount - 1; i >= 1; --i)
    ::CopyFileA(FileName(i - 1).c_str(), FileName(i).c_str(), FALSE);  // a missing source is fine
  ::DeleteFileA(current.c_str());
  return true;
}

bool ZLog::WriteEntry(const char* data, std::size_t length) {
  // Tested first, so a filtered line neither rotates nor opens the log.
  if (m_nMsgLevel > m_nLogLevel) return true;
  // The result is ignored: a log whose size cannot be read is still written to. After a rotation
  // m_file is empty, and the next step opens a new log.
  BackupCheck();
  if (!m_file && !OpenLog()) return false;

  SYSTEMTIME t;
  ::GetLocalTime(&t);
  char prefix[96];
  int n = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d.%03d | %d | %d | ",
                        t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                        m_nMsgLevel, m_nMsgType);
  // Prefix, text and line end are joined and handed over in one WriteFile call, so a copy of this
  // log writing to the same file does not land between them.
  std::string line(prefix, n > 0 ? static_cast<std::size_t>(n) : 0);
  AppendTextMode(line, data, length);
  AppendTextMode(line, "\n", 1);

  DWORD written = 0;
  // A failed write loses this line but still returns true.
  if (!::WriteFile(m_file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written == 0)
    CloseLog();  // the next line reopens the file
  return true;
}

bool ZLog::WriteLog(const std::string& text) {
  return WriteEntry(text.c_str(), std::strlen(text.c_str()));  // the text ends at a NUL, as %s would
}

// Unlike the string overload, this one keeps NUL bytes inside the data. Null data or a length
// below 1 still writes a line, with empty text.
bool ZLog::WriteLog(const char* data, int length) {
  return WriteEntry(data, data && length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool ZLog::LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zncore::FormatV(format, args);
  va_end(args);
  // Printed before the level check in WriteEntry, so a line kept out of the file still reaches
  // standard output.
  std::printf("%s\n", text.c_str());
  return WriteLog(text);
}
