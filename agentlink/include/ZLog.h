// ZLog: the size-rotated text log that AgentLink writes its messages to once a program hands
// it one (SetDllLog), and that programs loading AgentLink may use for their own lines.
//
// Files live in the program's folder: base name + "0.log" is the current log, base name + n
// + ".log" (1 <= n < backup count) the older ones, higher is older. A line is
//   "yyyy/mm/dd hh:mm:ss.mmm | <message level> | <message type> | <text>"
// and is written only when the message level is not above the log level.
//
// No locking: a program that writes to one ZLog from several threads serialises the writes.
#pragma once
// winsock2.h must come before windows.h
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "AgentLinkExport.h"
#include "win/handles/handles.h"

class AGENTLINK_API ZLog {
 public:
  ZLog();
  // Null means "AgentLog".
  explicit ZLog(const char* name);
  // Copies every setting; the copy opens its own file on its first write.
  ZLog(const ZLog& other);
  ZLog& operator=(const ZLog& other);
  ~ZLog();

  // Each value given (non-null) replaces the setting; the base name keeps at most 255 chars.
  void SetLogInfo(std::string* baseName, int* backupCount, int* sizeLimit);
  // Each returns the previous value.
  int SetLogLevel(int level);
  int SetMsgLevel(int level);
  int SetMsgType(int type);
  // Stores each non-zero value; nothing reads them.
  void SetLogPara(int a, int b, int c);

  // Closes an open file and opens the current log for appending.
  bool OpenLog();
  void CloseLog();
  // Rotates when the current log has reached the size limit (any size when the limit is 0
  // or less); with a backup count of 1 or less never. False only when the current log
  // exists but its size cannot be read.
  bool BackupCheck();

  // One line; true unless the log cannot be opened (a line filtered by level is "written").
  bool WriteLog(const std::string& text);
  // The line prefix, `length` raw bytes, a line end.
  bool WriteLog(const char* data, int length);
  // printf rules; the text also goes to standard output.
  bool LogMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  friend class ZLogTestAccess;

  std::string FileName(int number) const;
  bool WriteEntry(const char* data, std::size_t length);

  char m_szDir[256];   // program folder with its trailing backslash
  char m_szName[256];  // base name
  int m_nBackupCount;
  int m_nSizeLimit;
  znwin::unique_file m_file;
  int m_nLogLevel;
  int m_nMsgLevel;
  int m_nMsgType;
  int m_nPara[3];
  std::string m_strHost;  // first adapter address other than loopback; informational only
};
