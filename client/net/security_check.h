// The certificate check the server asks for with command 126 (gateway connections): a
// short-lived thread makes one TLS connection with the outside library ZSSL.dll (program
// folder, loaded at run time so a missing library is a failed check, not a failed start)
// and tells the browser the outcome.
//
// Threads: start() runs on the user-interface thread; each check runs on its own thread,
// which touches only its copies of the settings, posts to the browser window and calls the
// wake callback. The owner's destructor (or join_all) waits for running checks, so the
// callback's target must outlive this object. Each check ends by itself within ZSSL's
// connect and negotiation time-outs.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace znclient::net {

inline constexpr UINT WM_SECURITY_PASSED = WM_USER + 64;  // 0, 0: send the version message
inline constexpr UINT WM_SECURITY_FAILED = WM_USER + 34;  // text id, context 0 (logon stage)

inline constexpr wchar_t kZsslLibrary[] = L"ZSSL.dll";
inline constexpr wchar_t kCertificateFile[] = L"signedcert.crt";
inline constexpr wchar_t kKeyFile[] = L"cert.key";
inline constexpr char kZsslIdentity[] = "ZSSL";

struct security_target {
  std::wstring program_folder;  // holds ZSSL.dll, signedcert.crt and cert.key
  std::string address;          // dotted IPv4
  int port = 0;
};

// One check, on the caller's thread: true when ZSSL connected and negotiated.
bool run_zssl_check(const security_target& target);

class security_check {
 public:
  security_check() = default;
  security_check(const security_check&) = delete;
  security_check& operator=(const security_check&) = delete;
  ~security_check() { join_all(); }

  // Command 126: with a non-zero result field a check thread starts; with zero the
  // browser is told at once. Either way success posts WM_SECURITY_PASSED and calls
  // wake_send; a failed check posts WM_SECURITY_FAILED with the logon error text.
  // Answers false only when the thread could not be started (then the failure is posted).
  bool start(std::uint32_t result_field, HWND browser, security_target target,
             std::function<void()> wake_send);

  // Waits for every running check.
  void join_all();

 private:
  struct running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished();

  std::mutex mu_;
  std::vector<running> threads_;
};

}  // namespace znclient::net
