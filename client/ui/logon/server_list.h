// The logon dialog's remembered servers, as text rules without any window: the list in
// Temp "ServerList" (items joined by "|", in order of first use, never pruned) and the
// port pair kept under each server's own text ("direct|gateway", both decimal).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace znclient::logon {

inline constexpr wchar_t kDefaultDirectPort[] = L"36988";
inline constexpr wchar_t kDefaultGatewayPort[] = L"5000";

// Items in order; empty items (from "||" or an empty text) are kept out.
std::vector<std::wstring> split_server_list(const std::wstring& list);
bool list_contains(const std::wstring& list, const std::wstring& server);  // whole items only

struct port_pair {
  std::wstring direct;
  std::wstring gateway;
};

// The pair stored under a server: split at the last "|"; parts missing from `stored` keep
// the defaults. An empty `stored` gives the defaults unchanged.
port_pair read_port_pair(const std::wstring& stored, const port_pair& defaults);

// What Connect writes for the chosen server (kind 0 direct, 1 gateway).
struct server_update {
  std::wstring list;  // the new "ServerList"
  std::wstring pair;  // the new value under the server text
};
server_update remember_server(const std::wstring& list, const std::wstring& server,
                             const std::wstring& stored_pair, int kind, std::uint32_t port);

// "ColorDept" in bits for a colour-list index (0..3); 16 for anything else.
int color_bits_for_index(int index);
// The colour-list index for stored bits; -1 (no entry) for a value not in the list.
int color_index_for_bits(int bits);

}  // namespace znclient::logon
