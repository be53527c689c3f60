/*
 * Finds the running program's folder and copies strings into fixed buffers; both functions need a
 * size of at least 1.
 */
#include "ProgramDir.h"

#include <windows.h>

#include <cstring>

namespace znagent {

void ProgramDir(char* dir, std::size_t size) {
  dir[0] = '\0';
  char path[MAX_PATH * 2];
  DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  // A return equal to the buffer size means the path was cut, so the folder stays empty.
  if (n == 0 || n >= sizeof path) return;
  char* slash = std::strrchr(path, '\\');
  if (!slash) return;
  std::size_t keep = static_cast<std::size_t>(slash - path) + 1;
  if (keep >= size) return;
  std::memcpy(dir, path, keep);
  dir[keep] = '\0';
}

void CopyTruncated(char* target, std::size_t size, const char* source) {
  std::size_t n = std::strlen(source);
  if (n >= size) n = size - 1;
  std::memcpy(target, source, n);
  target[n] = '\0';
}

}  // namespace znagent
