// The Windows version this process runs on, as the system reports it whatever the manifest
// says. The client and the connector both decide their skin by it.
#pragma once
#include <windows.h>

namespace znclient {

struct WindowsVersion {
  DWORD major = 0;
  DWORD minor = 0;
};
WindowsVersion windows_version();

}  // namespace znclient
