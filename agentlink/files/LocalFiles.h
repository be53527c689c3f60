// File work on this machine: the local copy, directory creation, the directory and drive
// listing, the existence test, icon files from programs and the program directory. Used
// in-process by ZAgent and on the agent side by HostTask.
#pragma once
#include <string>
#include <vector>

#include "AgentTypes.h"

namespace znagent::files {

// Creates `path` and every missing parent. 0 on success (also when it exists: system codes 183
// and 80), else the system's code.
DWORD CreateDirectoryTree(const std::string& path);
// The parent of a file path, when it has one, created as above.
DWORD CreateParentDirectory(const std::string& path);
// Clears the attributes of an existing file so that it can be overwritten.
void ClearAttributes(const std::string& path);
// `dir` + "\" + `name`, without doubling a separator `dir` already ends in.
std::string JoinPath(const std::string& dir, const std::string& name);

// Copies a file, or a directory's files (and subdirectories when `recursive`), overwriting.
// 0 on success, else a code (the system's, or ERROR_DIRECTORY when the target of a directory
// copy is a file).
DWORD LocalCopy(const std::string& source, const std::string& target, int recursive);

// Non-empty `pattern`: its matches except "." and "..", sorted by name ignoring case; false
// when the search cannot start. Empty: the fixed drives from C: as "C:\" and the local names of
// the connected network disks, all directories; always true.
bool DirList(const std::string& pattern, std::vector<FileAttrA>& out);

std::vector<ExistAttr> TestPaths(const std::vector<std::string>& paths);

// Writes the first icon group of `program` (loaded as data) as an icon file at `iconFile`.
// 0 on success, else a code.
DWORD ExtractIcon(const std::string& program, const std::string& iconFile);

// The running program's path up to and including its last backslash.
std::string ProgramDirectory();

}  // namespace znagent::files
