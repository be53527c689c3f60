/*
 * Runs library procedures on one worker thread so that the thread calling post() never waits for
 * them. A packet goes from post() through the queue to run(), and handle() decodes it, finds the
 * library, calls it and passes the reply chain to the sink. start_lock_ covers starting, stopping
 * and queueing, while the library map needs no lock because the worker alone uses it. Each call is
 * finished before the next packet is popped, so replies are produced in queue order.
 */
#include "net/proxy_proc.h"

#include <exception>
#include <vector>

#include "log/znlog.h"
#include "protocol/packet.h"

namespace znclient::net {

using zncore::bucket;
using zncore::bucket_stream;
using zncore::stream_mode;
namespace proto = zncore::protocol;

namespace {

// The ANSI bytes of the wire as UTF-16; none when they are not valid in the code page.
bool ansi_to_wide(const std::string& in, std::wstring& out) {
  out.clear();
  if (in.empty()) return true;
  // The first call only measures: with no output buffer it returns the number of UTF-16 units
  // needed, or 0 for bytes invalid in the code page. The input length is passed explicitly, so no
  // terminator is counted or written.
  const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                                      nullptr, 0);
  if (n <= 0) return false;
  out.resize(n);
  return ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                               out.data(), n) == n;
}

// FreeProxyMemory runs whatever happens after ClientProxyProc returned.
class result_guard {
 public:
  // The function must not be null, as the destructor calls it unchecked; handle() tests both entry
  // points before it builds a guard.
  explicit result_guard(FreeProxyMemoryFn free) : free_(free) {}
  ~result_guard() { free_(&list); }
  result_guard(const result_guard&) = delete;
  result_guard& operator=(const result_guard&) = delete;
  ZNProxyResultList list{};

 private:
  FreeProxyMemoryFn free_;
};

}  // namespace

// One pass over the name: a forbidden character refuses it at once, and the flag catches what is
// left. For example "a.dll" passes because of its letters, ".." reaches the end with the flag
// still set and is refused, and "..\a.dll" is refused at the backslash.
bool is_plain_library_name(std::wstring_view name) noexcept {
  if (name.empty()) return false;
  bool only_dots_and_spaces = true;
  for (const wchar_t c : name) {
    if (c < 0x20) return false;
    switch (c) {
      case L'\\': case L'/': case L':': case L'*': case L'?': case L'"': case L'<': case L'>': case L'|':
        return false;
      default:
        break;
    }
    if (c != L'.' && c != L' ') only_dots_and_spaces = false;
  }
  return !only_dots_and_spaces;
}

ProxyProcWorker::ProxyProcWorker(zncore::bucket_pool& pool, std::wstring program_folder, proxy_reply_sink sink)
    : pool_(pool), folder_(std::move(program_folder)), sink_(std::move(sink)) {}

ProxyProcWorker::~ProxyProcWorker() {
  {
    std::lock_guard<std::mutex> g(start_lock_);
    // Set under the lock, so a post() that gets the lock later sees it and releases its packet
    // instead of starting a thread or queueing. The wait below must end before the queue is
    // emptied and the members the worker uses are destroyed.
    stop_ = true;
    if (thread_) {
      ::SetEvent(event_.get());
      ::WaitForSingleObject(thread_.get(), INFINITE);
    }
  }
  while (bucket* p = queue_.pop()) zncore::release_chain(pool_, zncore::chain_head(p));
  // The libraries go with libraries_, after the thread that called them has ended.
}

bool ProxyProcWorker::started() const noexcept {
  std::lock_guard<std::mutex> g(start_lock_);
  return static_cast<bool>(thread_);
}

void ProxyProcWorker::post(bucket* packet) noexcept {
  if (!packet) return;
  // The queue carries heads only, so that releasing a popped entry gives back the whole chain.
  packet = zncore::chain_head(packet);
  std::lock_guard<std::mutex> g(start_lock_);
  if (!stop_ && !thread_) {
    // The event has to exist before the thread, whose first act is to wait on it. If the thread
    // cannot be created, the event is kept and the next post() tries again.
    if (!event_) event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (event_) thread_.reset(::CreateThread(nullptr, 0, &ProxyProcWorker::threadproc_ar_task, this, 0, nullptr));
    if (!thread_) znlog::log_syserr(L"threadproc_ar_task|start fails");
  }
  if (stop_ || !thread_ || !queue_.push(packet)) {
    znlog::log("threadproc_ar_task|packet dropped|worker not running");
    zncore::release_chain(pool_, packet);
    return;
  }
  ::SetEvent(event_.get());
}

DWORD WINAPI ProxyProcWorker::threadproc_ar_task(void* self) {
  static_cast<ProxyProcWorker*>(self)->run();
  return 0;
}

void ProxyProcWorker::run() {
  for (;;) {
    if (::WaitForSingleObject(event_.get(), INFINITE) == WAIT_FAILED) {
      znlog::log_syserr(L"threadproc_ar_task|ret_wait == WAIT_FAILED");
      return;
    }
    // The event is auto-reset, so several posts can collapse into one wake-up; the queue is
    // therefore drained until pop() returns null. Checking stop_ before each pop leaves the
    // remaining packets to the destructor.
    while (!stop_) {
      bucket* p = queue_.pop();
      if (!p) break;
      try {
        handle(p);
      } catch (const std::exception& e) {
        // Allocation failures only: the packet or reply was given back where it failed.
        znlog::log("threadproc_ar_task|call fails|%s", e.what());
      } catch (...) {
        znlog::log("threadproc_ar_task|call fails|unknown exception");
      }
    }
    if (stop_) return;
  }
}

void ProxyProcWorker::handle(bucket* packet) {
  proto::ProxyCallRecord req;
  bool ok = false;
  std::uint16_t command = 0;
  try {
    const auto header = proto::peek_header(pool_, packet);
    command = header ? header->command : 0;
    if (header && command == proto::eCmdProxyCall) {
      bucket_stream s(pool_, packet, stream_mode::read);
      ok = proto::decode_packet(s, req);
    }
  } catch (...) {
    ok = false;  // no memory for the blocks
  }
  // Reached on success and failure alike, because the catch above swallows exceptions. From here
  // on only req is used, so the buckets are back in the pool before a library call that may take
  // long.
  zncore::release_chain(pool_, packet);
  if (command != proto::eCmdProxyCall) {
    znlog::log("threadproc_ar_task|packet dropped|command:%u", static_cast<unsigned>(command));
    return;
  }
  if (!ok) {
    znlog::log("threadproc_ar_task|packet dropped|malformed proxy call");
    return;
  }

  proto::ProxyCallRepRecord rep;
  // Session and request are copied back unchanged so that the reply carries the same pair as its
  // call.
  rep.session = req.session;
  rep.request = req.request;
  const library* lib = find_library(req.library);
  if (!lib || !lib->call || !lib->free) {
    // The value is stored low byte first; 0xFFFFFFFF gives one block of four 0xFF bytes.
    const std::uint32_t v = kProxyLibraryMissing;
    rep.blocks.items.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
  } else {
    std::vector<ZNProxyBlock> blocks;
    blocks.reserve(req.blocks.items.size());
    // These entries only point into req, which has to stay alive and unchanged until the call
    // returns.
    for (const auto& b : req.blocks.items) blocks.push_back({b.data(), static_cast<unsigned long>(b.size())});
    const ZNProxyRequest request{req.library.c_str(), req.argument.c_str(),
                                 static_cast<unsigned long>(req.argument.size()), blocks.data(),
                                 static_cast<unsigned long>(blocks.size())};
    // Built before the call so that the library's free function also runs when copying the results
    // throws. The results are copied into rep, since the list is freed at the end of this block,
    // before the reply is built.
    result_guard results(lib->free);
    const int status = lib->call(&request, &results.list);
    if (results.list.items) {
      for (unsigned long i = 0; i < results.list.count; ++i) {
        const ZNProxyResult& r = results.list.items[i];
        // A null data pointer becomes an empty block whatever its length says, so later results
        // keep their position.
        rep.blocks.items.emplace_back(r.data, r.data ? r.data + r.length : r.data);
      }
    }
    // A call that yields no blocks gets no reply at all; its status goes only to the log.
    if (rep.blocks.items.empty()) {
      znlog::log("threadproc_ar_task|no result|library:%s|status:%d", req.library.c_str(), status);
      return;
    }
  }
  bucket* chain = nullptr;
  try {
    chain = proto::build_packet(pool_, rep);
  } catch (...) {
    znlog::log("threadproc_ar_task|reply dropped|assigns memory fails");
    return;
  }
  if (!sink_) {
    zncore::release_chain(pool_, chain);
    return;
  }
  // The sink owns the chain whatever it returns, so it must not be released here after a false.
  if (!sink_(chain)) znlog::log("threadproc_ar_task|reply dropped|not connected");
}

const ProxyProcWorker::library* ProxyProcWorker::find_library(const std::string& name) {
  // Libraries stay loaded after first use. A refused name or failed load is not remembered, so a
  // later call tries again.
  if (auto it = libraries_.find(name); it != libraries_.end()) return &it->second;
  std::wstring wide;
  if (!ansi_to_wide(name, wide) || !is_plain_library_name(wide)) {
    znlog::log("threadproc_ar_task|library refused|not a plain file name");
    return nullptr;
  }
  const std::wstring path = folder_ + L"\\" + wide;
  // Its own dependencies are looked for next to it first, not in the current folder.
  znwin::unique_hmodule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) {
    znlog::log_syserr(L"threadproc_ar_task|LoadLibrary fails|%ls", path.c_str());
    return nullptr;
  }
  library lib;
  lib.call = reinterpret_cast<ClientProxyProcFn>(
      reinterpret_cast<void*>(::GetProcAddress(module.get(), "ClientProxyProc")));
  lib.free = reinterpret_cast<FreeProxyMemoryFn>(
      reinterpret_cast<void*>(::GetProcAddress(module.get(), "FreeProxyMemory")));
  // A library lacking an entry point is still kept in the map; handle() checks the pointers and
  // answers as for a missing library, without loading it again.
  if (!lib.call || !lib.free) znlog::log("threadproc_ar_task|entry point missing|library:%s", name.c_str());
  lib.module = std::move(module);
  // Map elements do not move when others are added, so the returned pointer stays valid while the
  // entry exists.
  return &libraries_.emplace(name, std::move(lib)).first->second;
}

}  // namespace znclient::net
