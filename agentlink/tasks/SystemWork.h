// The work behind the host, setting, single sign-on, printer and service operations: the same
// functions run in-process (ZAgent without a site) and on the agent inside DoTask.
#pragma once
#include <winsock2.h>  // before windows.h
#include <windows.h>

#include <string>
#include <vector>

#include "AgentTypes.h"

namespace znagent {

// The computer's DNS host name; false when it cannot be read.
bool ReadHostName(std::string& name);
// The version code of a version record (platform id, major, minor); 0 when no row matches.
int HostVersionCode(DWORD platform, DWORD major, DWORD minor);
// False (code 0) when the version cannot be read.
bool ReadHostVersion(int& code);

// Type codes 0..8; any other type reads and writes nothing and fails.
bool ReadSysSetting(long type, long* value);
bool WriteSysSetting(long type, long value);
// "SSOEnabled" / "Z3SSOEnabled" in section "Base" of Config.ini beside the running program.
bool WriteSsoFlag(const char* key, int enable);

// The session a printer belongs to by its name ("session12 ..." -> 12); 0 for the others.
int PrinterSessionId(const std::string& name);
// Local and connected printers in enumeration order; false only when the list's buffer
// cannot be allocated.
bool ListPrinters(std::vector<ZNPrinterA>& printers);

// The account a service runs under; `error` gets the system's last-error value. True when
// the configuration could be read; `account` is set only when it names one.
bool ReadServiceAccount(const std::string& service, std::string& account, DWORD& error);
// The system's result of changing the service's account and password.
bool ChangeServiceAccount(const std::string& service, const std::string& account,
                          const std::string& password, DWORD& error);

}  // namespace znagent
