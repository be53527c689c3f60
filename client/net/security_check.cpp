/*
 * Runs the ZSSL connection test and turns its result into a window message for the browser. start
 * either reports success directly or hands its settings to a new thread, which calls
 * run_zssl_check and then report. mu_ guards the list of threads. Each thread raises its done flag
 * as its last step, so a later start can join and drop it, while join_all waits for whatever is
 * still listed.
 */
#include "win/handles/handles.h"

#include "net/security_check.h"

#include "ZSSL.h"
#include "log/znlog.h"
#include "string_ids.h"

namespace znclient::net {
namespace {

// The library exports the factory by its decorated names (same compiler as ours).
constexpr char kCreateClientName[] = "_ZN11ZSSLFactory12CreateClientEi";
constexpr char kDestroyName[] = "_ZN11ZSSLFactory7DestroyEP10ZSSLClient";
using create_fn = ZSSLClient* (*)(int);
using destroy_fn = void (*)(ZSSLClient*);

// A missing export gives a null pointer, which the caller must test. Nothing checks the signature,
// so F must match the exported function exactly.
template <typename F>
F entry(HMODULE library, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

std::wstring in_folder(const std::wstring& folder, const wchar_t* name) {
  if (folder.empty()) return name;
  const wchar_t last = folder.back();
  return (last == L'\\' || last == L'/') ? folder + name : folder + L"\\" + name;
}

void report(HWND browser, bool passed, const std::function<void()>& wake_send) {
  if (passed) {
    // Posted, not sent: the browser may be waiting for this thread at shutdown.
    ::PostMessageW(browser, WM_SECURITY_PASSED, 0, 0);
    if (wake_send) wake_send();
  } else {
    ::PostMessageW(browser, WM_SECURITY_FAILED, IDS_CONNECT_ERROR_2_27_REASON, 0);
  }
}

}  // namespace

bool run_zssl_check(const security_target& target) {
  const std::wstring dll = in_folder(target.program_folder, kZsslLibrary);
  znwin::unique_hmodule library(::LoadLibraryW(dll.c_str()));
  if (!library) {
    znlog::log_syserr(L"security_check|load ZSSL.dll fails");
    return false;
  }
  const auto create = entry<create_fn>(library.get(), kCreateClientName);
  const auto destroy = entry<destroy_fn>(library.get(), kDestroyName);
  if (!create || !destroy) {
    znlog::log("security_check|ZSSLFactory not exported by ZSSL.dll");
    return false;
  }
  // Declared after the library, so the object goes back before the library is freed.
  std::unique_ptr<ZSSLClient, destroy_fn> client(create(1), destroy);
  if (!client) {
    znlog::log("security_check|ZSSLFactory::CreateClient(1) fails");
    return false;
  }
  const std::wstring cert = in_folder(target.program_folder, kCertificateFile);
  const std::wstring key = in_folder(target.program_folder, kKeyFile);
  // Each step runs only while rc is above 0, so the first result of 0 or less skips the rest and
  // reaches the log. If LoadKeyFile gives 0, SetIdentity and Connect are not called and the log
  // shows result 0.
  int rc = client->LoadCertificateFile(cert.c_str());
  if (rc > 0) rc = client->LoadKeyFile(key.c_str());
  if (rc > 0) rc = client->SetIdentity(kZsslIdentity);
  if (rc > 0) rc = client->Connect(target.address.c_str(), target.port);
  if (rc <= 0) {
    znlog::log("security_check|ZSSL check fails|server %s:%d, result %d", target.address.c_str(),
               target.port, rc);
    return false;
  }
  znlog::log("security_check|ZSSL check passed|server %s:%d", target.address.c_str(), target.port);
  return true;
}

bool security_check::start(std::uint32_t result_field, HWND browser, security_target target,
                           std::function<void()> wake_send) {
  if (result_field == 0) {
    report(browser, true, wake_send);
    return true;
  }
  std::lock_guard<std::mutex> guard(mu_);
  reap_finished();
  try {
    // A push that failed after the thread had started would destroy a joinable std::thread, which
    // ends the process.
    threads_.reserve(threads_.size() + 1);  // so the push below cannot throw
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([browser, target = std::move(target), wake = std::move(wake_send), done] {
      bool passed = false;
      try {
        passed = run_zssl_check(target);
      } catch (...) {  // nothing may leave a thread entry
        passed = false;
      }
      // wake may throw; catching that here lets done still be set, without which reap_finished
      // would pass over this entry for good.
      try {
        report(browser, passed, wake);
      } catch (...) {
      }
      done->store(true);
    });
    threads_.push_back({std::move(t), done});
  } catch (const std::exception&) {
    znlog::log("security_check|the check thread cannot start");
    // target and wake_send may already be moved from, so only browser is used here.
    report(browser, false, {});
    return false;
  }
  return true;
}

void security_check::reap_finished() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      // done is set, so the thread has little left but to end, and this join is short although
      // start holds the lock.
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void security_check::join_all() {
  std::vector<running> all;
  {
    std::lock_guard<std::mutex> guard(mu_);
    // The swap needs the lock but the joins run without it, so a long check does not block start.
    // A check started after the swap is left for the next join_all.
    all.swap(threads_);
  }
  for (auto& r : all) r.thread.join();
}

}  // namespace znclient::net
