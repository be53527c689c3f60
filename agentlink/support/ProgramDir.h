// Folder of the running program, as ZLog and ZConfig start from it.
#pragma once
#include <cstddef>

namespace znagent {

// Writes the folder with its trailing backslash into `dir` (NUL-terminated); empty when the
// path does not fit.
void ProgramDir(char* dir, std::size_t size);

// Copies at most size - 1 characters and terminates.
void CopyTruncated(char* target, std::size_t size, const char* source);

}  // namespace znagent
