// client.exe entry: the application object does everything in InitInstance; no message
// loop follows it. No exception may leave the process's entry.
#include "app/client_app.h"

#include "log/znlog.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    znclient::CZNClientApp app;
    app.InitInstance();
  } catch (const std::exception& e) {
    znlog::log("wWinMain|exception|%s", e.what());
    return 1;
  } catch (...) {
    return 1;
  }
  return 0;
}
