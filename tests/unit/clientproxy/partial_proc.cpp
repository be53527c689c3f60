// A library in the program folder that lacks one of the two entry points: built twice,
// with PARTIAL_HAS_CALL (only ClientProxyProc) and PARTIAL_HAS_FREE (only FreeProxyMemory).
#include "ClientProxyProc.h"

extern "C" {
#ifdef PARTIAL_HAS_CALL
__declspec(dllexport) int __stdcall ClientProxyProc(const ZNProxyRequest*, ZNProxyResultList* results) {
  if (results) *results = ZNProxyResultList{};
  return 1;
}
#endif
#ifdef PARTIAL_HAS_FREE
__declspec(dllexport) void __stdcall FreeProxyMemory(ZNProxyResultList*) {}
#endif
}
