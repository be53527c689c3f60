// Environment preparation before the browser runs: language bar on XP/2003, mstscax
// registration before Vista, leftover update downloads, print documents, and a previous
// client.exe of the same folder. Windows Sockets is started by WinsockSession.
#pragma once
#include "win/handles/handles.h"

#include <string>

#include "app/windows_version.h"

namespace znclient {

void prepare_environment(const std::wstring& program_folder, int debug);

// Every file below `folder` (sub-folders included) whose name ends in ".tmp"; the count.
int delete_tmp_files(const std::wstring& folder);
// The files (not folders) directly in `folder`; the count.
int delete_files_in(const std::wstring& folder);

// Ends the first other process whose image is `exe_path` (case-insensitive); its id or 0.
DWORD end_other_process(const std::wstring& exe_path);
// Ends every process named `exe_name` except this one; the count.
int end_processes_named(const wchar_t* exe_name);

class WinsockSession {
 public:
  WinsockSession();
  ~WinsockSession();
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

 private:
  bool started_ = false;
};

}  // namespace znclient
