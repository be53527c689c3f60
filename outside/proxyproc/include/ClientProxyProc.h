/* Interface of a proxy-procedure library: a DLL in the client's program folder that the
 * platform server names in a proxy call (command 144). The client loads it by name, calls
 * ClientProxyProc with the request and sends the result blocks back to the server (command
 * 145), then hands the result list to FreeProxyMemory.
 *
 * Plain C, so a library may be written with any compiler. Both functions are __stdcall and
 * exported by their plain names ("ClientProxyProc", "FreeProxyMemory"). Neither may let an
 * exception or a fault escape: the caller is another module with its own runtime.
 */
#ifndef ZN_CLIENT_PROXY_PROC_H
#define ZN_CLIENT_PROXY_PROC_H

#ifdef __cplusplus
extern "C" {
#endif

/* A block of bytes; `data` may be null when `length` is 0. */
typedef struct ZNProxyBlock {
  const unsigned char* data;
  unsigned long length;
} ZNProxyBlock;

/* What the server asked for. Valid only during the call; the texts are in the ANSI code
 * page and each is followed by a zero byte (a text may hold zero bytes of its own, hence
 * the argument's length). */
typedef struct ZNProxyRequest {
  const char* library;
  const char* argument;
  unsigned long argument_length;
  const ZNProxyBlock* blocks;
  unsigned long block_count;
} ZNProxyRequest;

/* A result block, allocated by the library. */
typedef struct ZNProxyResult {
  unsigned char* data;
  unsigned long length;
} ZNProxyResult;

/* Results in order. The caller passes it zeroed; the library fills it. */
typedef struct ZNProxyResultList {
  ZNProxyResult* items;
  unsigned long count;
} ZNProxyResultList;

/* Runs the procedure. The return value is the library's own status (non-zero success); the
 * client decides by the result list only: an empty list sends no answer. */
typedef int(__stdcall* ClientProxyProcFn)(const ZNProxyRequest* request, ZNProxyResultList* results);

/* Frees everything ClientProxyProc put into `results` and zeroes it. Called once after
 * every ClientProxyProc call, whether the list is empty or not. */
typedef void(__stdcall* FreeProxyMemoryFn)(ZNProxyResultList* results);

#ifdef __cplusplus
}
#endif

#endif /* ZN_CLIENT_PROXY_PROC_H */
