// Where a download lands below the folder the user chose, for any remote path the server may
// send. The first byte picks file or folder; the rest is the path. Property: the target is
// refused, or it resolves (as Windows would: either separator, "." and ".." taken, trailing
// dots and spaces dropped) to a name inside the folder, without a drive or stream colon.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "filetransfer/transfer_rules.h"

namespace {

constexpr std::string_view kFolder = "D:\\in\\";

// How deep below the folder the rest of the target resolves; -1 when it leaves the folder.
// A component of dots and spaces only counts as a step up, the worst Windows could make of it.
int resolved_depth(std::string_view rest) {
  int depth = 0;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t end = rest.find_first_of("\\/", i);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view raw = rest.substr(i, end - i);
    std::string_view c = raw;
    while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.remove_suffix(1);
    if (raw.empty() || raw == ".") {
      // stays where it is
    } else if (c.empty()) {
      if (--depth < 0) return -1;
    } else {
      ++depth;
    }
    i = end + 1;
  }
  return depth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace ft = zncore::filetransfer;
  const ft::kind what = (data[0] & 1) ? ft::kind::folder : ft::kind::file;
  const std::string remote(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto target = ft::download_target(kFolder, remote, what);
  if (!target) return 0;
  if (target->compare(0, kFolder.size(), kFolder) != 0) std::abort();
  const std::string_view rest = std::string_view(*target).substr(kFolder.size());
  // exactly one name below the folder: a file, or a folder with its one trailing "\"
  const std::string_view name = what == ft::kind::folder && !rest.empty() && rest.back() == '\\'
                                    ? rest.substr(0, rest.size() - 1)
                                    : rest;
  if (what == ft::kind::folder && name.size() == rest.size()) std::abort();
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) std::abort();
  if (name.find('\0') != std::string_view::npos) std::abort();
  if (resolved_depth(rest) != 1) std::abort();
  return 0;
}
