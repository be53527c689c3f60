// The proxy-procedure worker (`threadproc_ar_task`): runs the procedures the platform server
// asks for with command 144 in libraries of the program folder, and answers with command 145.
//
// Threads: the user-interface thread (the dispatcher) hands each 144 packet over with
// post(); the first call starts the worker thread. The chain crosses through a pointer queue
// and an auto-reset event; from then on the worker owns it and gives its buckets back. The
// worker alone touches the library map. Replies leave through the sink given to the
// constructor, on the worker thread.
//
// Only plain file names are loaded, and only from the program folder by full path: the name
// comes from the network, and a path or a search-order lookup would let it pick any DLL on
// the machine. A refused name is answered like a missing library.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "buffers/bucket_stream.h"
#include "buffers/ptr_queue.h"
#include "win/handles/handles.h"

#include "ClientProxyProc.h"

namespace znclient::net {

// Takes every reply chain: queues it for sending while connected, otherwise gives its
// buckets back to the pool. Returns whether it was queued. Must not throw.
using proxy_reply_sink = std::function<bool(zncore::bucket* chain)>;

// The value of the one 4-byte block that answers a call whose library cannot be used.
inline constexpr std::uint32_t kProxyLibraryMissing = 0xFFFFFFFFu;

// A name the worker may load: not empty, no path separator, drive or stream colon, no
// wildcard or control character, and not made of dots and spaces only ("." and "..").
bool is_plain_library_name(std::wstring_view name) noexcept;

class ProxyProcWorker {
 public:
  // `program_folder` without a trailing separator; the pool is the one the packets come
  // from and the replies are built in.
  ProxyProcWorker(zncore::bucket_pool& pool, std::wstring program_folder, proxy_reply_sink sink);
  // Stops the thread (after the call in progress, if any) and waits for it; gives back the
  // packets still queued and unloads the libraries.
  ~ProxyProcWorker();
  ProxyProcWorker(const ProxyProcWorker&) = delete;
  ProxyProcWorker& operator=(const ProxyProcWorker&) = delete;

  // Takes the packet chain (any bucket of it) in every case; starts the worker thread on
  // the first call. When the thread or the queue entry cannot be had, the packet is dropped.
  void post(zncore::bucket* packet) noexcept;

  bool started() const noexcept;

 private:
  struct library {
    znwin::unique_hmodule module;
    ClientProxyProcFn call = nullptr;
    FreeProxyMemoryFn free = nullptr;
  };

  static DWORD WINAPI threadproc_ar_task(void* self);
  void run();
  void handle(zncore::bucket* packet);
  const library* find_library(const std::string& name);

  zncore::bucket_pool& pool_;
  const std::wstring folder_;
  const proxy_reply_sink sink_;
  zncore::ptr_queue<zncore::bucket> queue_;
  std::map<std::string, library> libraries_;  // worker thread only
  std::atomic<bool> stop_{false};
  mutable std::mutex start_lock_;
  znwin::unique_handle event_;  // auto-reset: packets queued or stop asked
  znwin::unique_handle thread_;
};

}  // namespace znclient::net
