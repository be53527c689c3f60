// ZNProxyProc.dll stand-in: a proxy-procedure library whose behaviour the argument text
// picks, so tests (and a demo server) know exactly what answer to expect:
//
//   "echo"       the request's blocks, in order
//   "reverse"    the request's blocks, last first
//   "describe"   three blocks: the library name, the argument text, the block count (32-bit LE)
//   "empty"      one block of length 0
//   "size:N"     one block of N bytes, byte i = i mod 256
//   "wait:NAME"  sets the named event "NAME-entered" if there is one, waits (at most 10 s)
//                for the named event NAME, then as "echo"; lets a test hold the caller's
//                worker inside a call while it queues more
//   "none", anything else   no result blocks
//
// Result blocks come from the local heap and go back in FreeProxyMemory. Nothing here may
// throw into the caller, so the bodies use no allocating C++ types.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ClientProxyProc.h"

extern "C" {
__declspec(dllexport) int __stdcall ClientProxyProc(const ZNProxyRequest* request, ZNProxyResultList* results);
__declspec(dllexport) void __stdcall FreeProxyMemory(ZNProxyResultList* results);
}

namespace {

constexpr DWORD kWaitLimitMs = 10000;

// Fills `out` with `n` blocks; false (and nothing held) when the heap fails.
bool make_list(ZNProxyResultList* out, unsigned long n) {
  out->items = nullptr;
  out->count = 0;
  if (n == 0) return true;
  auto* items = static_cast<ZNProxyResult*>(::LocalAlloc(LPTR, n * sizeof(ZNProxyResult)));
  if (!items) return false;
  out->items = items;
  out->count = n;
  return true;
}

bool set_item(ZNProxyResult& item, const void* data, unsigned long length) {
  // Always a block, even for length 0, so the caller sees a real pointer.
  item.data = static_cast<unsigned char*>(::LocalAlloc(LMEM_FIXED, length ? length : 1));
  if (!item.data) return false;
  if (length) std::memcpy(item.data, data, length);
  item.length = length;
  return true;
}

void free_list(ZNProxyResultList* list) {
  for (unsigned long i = 0; list->items && i < list->count; ++i)
    if (list->items[i].data) ::LocalFree(list->items[i].data);
  if (list->items) ::LocalFree(list->items);
  list->items = nullptr;
  list->count = 0;
}

bool copy_blocks(const ZNProxyRequest& req, ZNProxyResultList* out, bool reversed) {
  if (!make_list(out, req.block_count)) return false;
  for (unsigned long i = 0; i < req.block_count; ++i) {
    const ZNProxyBlock& b = req.blocks[reversed ? req.block_count - 1 - i : i];
    if (!set_item(out->items[i], b.data, b.length)) return false;
  }
  return true;
}

bool wait_for_event(std::string_view name) {
  constexpr char kEntered[] = "-entered";
  char buf[MAX_PATH] = {};
  if (name.empty() || name.size() + sizeof kEntered > sizeof buf) return false;
  std::memcpy(buf, name.data(), name.size());
  std::memcpy(buf + name.size(), kEntered, sizeof kEntered);
  if (HANDLE entered = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, buf)) {
    ::SetEvent(entered);
    ::CloseHandle(entered);
  }
  buf[name.size()] = '\0';
  HANDLE ev = ::OpenEventA(SYNCHRONIZE, FALSE, buf);
  if (!ev) return false;
  const DWORD r = ::WaitForSingleObject(ev, kWaitLimitMs);
  ::CloseHandle(ev);
  return r == WAIT_OBJECT_0;
}

bool run(const ZNProxyRequest& req, ZNProxyResultList* out) {
  const std::string_view arg(req.argument ? req.argument : "", req.argument ? req.argument_length : 0);
  if (arg == "echo") return copy_blocks(req, out, false);
  if (arg == "reverse") return copy_blocks(req, out, true);
  if (arg == "describe") {
    if (!make_list(out, 3)) return false;
    const char* lib = req.library ? req.library : "";
    const unsigned char count[4] = {static_cast<unsigned char>(req.block_count),
                                    static_cast<unsigned char>(req.block_count >> 8),
                                    static_cast<unsigned char>(req.block_count >> 16),
                                    static_cast<unsigned char>(req.block_count >> 24)};
    return set_item(out->items[0], lib, static_cast<unsigned long>(std::strlen(lib))) &&
           set_item(out->items[1], arg.data(), static_cast<unsigned long>(arg.size())) &&
           set_item(out->items[2], count, 4);
  }
  if (arg == "empty") return make_list(out, 1) && set_item(out->items[0], nullptr, 0);
  if (arg.substr(0, 5) == "size:") {
    const unsigned long n = std::strtoul(req.argument + 5, nullptr, 10);
    if (!make_list(out, 1)) return false;
    ZNProxyResult& item = out->items[0];
    item.data = static_cast<unsigned char*>(::LocalAlloc(LMEM_FIXED, n ? n : 1));
    if (!item.data) return false;
    for (unsigned long i = 0; i < n; ++i) item.data[i] = static_cast<unsigned char>(i);
    item.length = n;
    return true;
  }
  if (arg.substr(0, 5) == "wait:") return wait_for_event(arg.substr(5)) && copy_blocks(req, out, false);
  return arg == "none";  // no results; unknown procedures report failure
}

}  // namespace

int __stdcall ClientProxyProc(const ZNProxyRequest* request, ZNProxyResultList* results) {
  if (!results) return 0;
  results->items = nullptr;
  results->count = 0;
  if (!request || (request->block_count && !request->blocks)) return 0;
  if (run(*request, results)) return 1;
  free_list(results);  // a half-built list is not handed out
  return 0;
}

void __stdcall FreeProxyMemory(ZNProxyResultList* results) {
  if (results) free_list(results);
}
