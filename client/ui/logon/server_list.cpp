/*
 * Converts the remembered servers, port pairs and colour depths between their stored form and the
 * values in use, working on its arguments alone. remember_server uses list_contains and
 * read_port_pair to build both new texts, and it is the caller that has to store them.
 */
#include "logon/server_list.h"

namespace znclient::logon {

std::vector<std::wstring> split_server_list(const std::wstring& list) {
  std::vector<std::wstring> items;
  std::size_t from = 0;
  // The bound includes size() so that text ending in a bar takes one last, empty pass: "a|" gives
  // just "a". As bar is at least from, each pass moves on.
  while (from <= list.size()) {
    std::size_t bar = list.find(L'|', from);
    if (bar == std::wstring::npos) bar = list.size();
    if (bar > from) items.push_back(list.substr(from, bar - from));
    from = bar + 1;
  }
  return items;
}

bool list_contains(const std::wstring& list, const std::wstring& server) {
  for (const std::wstring& item : split_server_list(list))
    if (item == server) return true;
  return false;
}

port_pair read_port_pair(const std::wstring& stored, const port_pair& defaults) {
  port_pair p = defaults;
  if (stored.empty()) return p;
  const std::size_t bar = stored.rfind(L'|');
  if (bar == std::wstring::npos) {
    p.direct = stored;
    return p;
  }
  if (bar > 0) p.direct = stored.substr(0, bar);
  if (bar + 1 < stored.size()) p.gateway = stored.substr(bar + 1);
  return p;
}

server_update remember_server(const std::wstring& list, const std::wstring& server,
                             const std::wstring& stored_pair, int kind, std::uint32_t port) {
  server_update u;
  const std::wstring port_text = std::to_wstring(port);
  if (!list_contains(list, server)) {
    // A new server gets the default for the kind not used: kind 1 with port 6000 gives
    // "36988|6000".
    u.pair = kind == 1 ? std::wstring(kDefaultDirectPort) + L"|" + port_text
                       : port_text + L"|" + kDefaultGatewayPort;
    u.list = list.empty() ? server : list + L"|" + server;
    return u;
  }
  // Only the used kind's port changes: "7000|5000" with kind 0 and port 8000 becomes "8000|5000".
  port_pair p = read_port_pair(stored_pair, {kDefaultDirectPort, kDefaultGatewayPort});
  (kind == 1 ? p.gateway : p.direct) = port_text;
  u.pair = p.direct + L"|" + p.gateway;
  u.list = list;
  return u;
}

int color_bits_for_index(int index) {
  static constexpr int kBits[] = {8, 15, 16, 24};
  return index >= 0 && index < 4 ? kBits[index] : 16;
}

int color_index_for_bits(int bits) {
  switch (bits) {
    case 8: return 0;
    case 15: return 1;
    case 16: return 2;
    case 24: return 3;
    default: return -1;
  }
}

}  // namespace znclient::logon
