/*
 * Works out names and target paths for downloads and uploads, builds a fixed 24-byte request and
 * reads a text answer as a number. For a download, download_name takes the last part of the remote
 * path and checks it before download_target joins it to the folder. Folder targets end in a
 * backslash, file targets do not. The functions keep no state.
 */
#include "filetransfer/transfer_rules.h"

#include <cstring>

#include "filestream/file_stream.h"

namespace zncore::filetransfer {

kind download_kind(std::string_view remote_path) {
  return !remote_path.empty() && remote_path.back() == '\\' ? kind::folder : kind::file;
}

std::string file_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string last_folder_name(std::string_view path) {
  // Drops one separator only: "C:\a\docs\" gives docs.
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return file_name_of(path);
}

std::string with_trailing_backslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

std::optional<std::string> download_name(std::string_view remote_path, kind what) {
  std::string name = what == kind::file ? file_name_of(remote_path) : last_folder_name(remote_path);
  // A bare root has no usable name: "C:\" becomes "C:", which is refused as a drive.
  if (!filestream::IsPlainName(name)) return std::nullopt;
  return name;
}

std::optional<std::string> download_target(std::string_view folder, std::string_view remote_path, kind what) {
  const auto name = download_name(remote_path, what);
  if (folder.empty() || !name) return std::nullopt;
  return with_trailing_backslash(folder) + *name + (what == kind::file ? "" : "\\");
}

std::string upload_target(std::string_view remote_folder, std::string_view source, kind what) {
  // Nothing is put between the parts, so remote_folder must bring its own separator: "D:\in\" and
  // "C:\x\a.txt" give "D:\in\a.txt".
  const std::string base(remote_folder);
  if (what == kind::file) return base + file_name_of(source);
  return base + last_folder_name(source) + "\\";
}

std::array<std::uint8_t, 24> relay_request(std::string_view agent_host, std::uint16_t port) {
  std::array<std::uint8_t, 24> r{};
  std::memcpy(r.data(), "AGEN", 4);
  r[4] = 24;
  r[5] = 0;
  // The host fills bytes 6 to 21: zeros follow a shorter one, and a longer one is cut at 16.
  std::memcpy(r.data() + 6, agent_host.data(), agent_host.size() < 16 ? agent_host.size() : 16);
  // Low byte first: port 3389, 0x0D3D, is stored as 3D 0D.
  r[22] = static_cast<std::uint8_t>(port & 0xff);
  r[23] = static_cast<std::uint8_t>(port >> 8);
  return r;
}

std::optional<long> relay_answer(std::string_view received) {
  // The answer is text: it ends at its first NUL.
  const std::size_t nul = received.find('\0');
  if (nul != std::string_view::npos) received = received.substr(0, nul);
  // Fewer than four characters give nothing, while four or more without a leading number give -1:
  // "12" gives nothing, "0012" gives 12 and "abcd" gives -1.
  if (received.size() < 4) return std::nullopt;
  std::size_t i = 0;
  while (i < received.size() && (received[i] == ' ' || received[i] == '\t')) ++i;
  bool negative = false;
  if (i < received.size() && (received[i] == '-' || received[i] == '+')) negative = received[i++] == '-';
  if (i >= received.size() || received[i] < '0' || received[i] > '9') return -1;
  long value = 0;
  for (; i < received.size() && received[i] >= '0' && received[i] <= '9'; ++i) {
    if (value > 100000000L) break;  // large enough to mean "open"; no overflow
    value = value * 10 + (received[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace zncore::filetransfer
