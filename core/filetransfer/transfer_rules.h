// The rules of the server-asked file transfers without the sockets and windows: which local
// or remote target a transfer writes, and the gateway's relay request and answer.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zncore::filetransfer {

enum class direction { download, upload };
enum class kind { folder = 0, file = 1 };

// One transfer, as the server asked for it and as the user chose.
struct transfer_params {
  direction dir = direction::download;
  std::uint32_t task_id = 0;
  std::string agent_host;   // dotted IPv4
  std::uint32_t agent_port = 0;
  std::string remote_path;  // a trailing "\" marks a folder
  kind what = kind::file;
  std::string local_path;
};

// A download of a path ending in "\" is a folder tree; anything else one file.
kind download_kind(std::string_view remote_path);

// The text after the last "\" or "/" (the whole text without one).
std::string file_name_of(std::string_view path);
// The text between the last two separators of a folder path that ends in one (else its last
// name).
std::string last_folder_name(std::string_view path);
// The path with a trailing "\" ("C:\" keeps its one; an empty path stays empty).
std::string with_trailing_backslash(std::string_view path);

// Where a download goes below the chosen folder (which ends in "\"): the file's name, or the
// remote folder's last name as a new subfolder ending in "\". The server names that last
// name, so it must be a plain name (filestream::IsPlainName): nothing when it is not ("..",
// ".", a drive, a device, a stream...), and the download is refused.
std::optional<std::string> download_target(std::string_view folder, std::string_view remote_path, kind what);
// That last name alone, or nothing when it is no plain name (checked before the user is asked).
std::optional<std::string> download_name(std::string_view remote_path, kind what);
// Where an upload goes below the remote folder: the source file's name, or the source
// folder's last name ending in "\".
std::string upload_target(std::string_view remote_folder, std::string_view source, kind what);

// The 24-byte relay request: "AGEN", length 24, the host text NUL-padded to 16, the port.
std::array<std::uint8_t, 24> relay_request(std::string_view agent_host, std::uint16_t port);

// The relay answer read so far (decimal text): nothing until 4 characters are in, then its
// value; a value of 0 or more means the relay is open. A text that is no number reads as -1.
std::optional<long> relay_answer(std::string_view received);

}  // namespace zncore::filetransfer
