// The machine's adapters as the browser keeps them (`m_mapMacs`): local IPv4 address text
// -> MAC address text ("00-1A-2B-3C-4D-5E"), and the adapters' MAC addresses in the
// system's order (the first one stands in for an address that is not in the map).
#pragma once
#include <map>
#include <string>
#include <vector>

namespace znclient::net {

struct adapter_macs {
  std::map<std::string, std::string> by_ip;
  std::vector<std::string> in_order;
};

adapter_macs read_adapter_macs();

}  // namespace znclient::net
