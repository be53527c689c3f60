/*
 * Asks the system for its adapter list, first for the size and then for the data, and records each
 * six-byte MAC as text in list order and by IPv4 address; a failed query gives an empty result.
 */
#include "net/adapters.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <cstdio>
#include <vector>

namespace znclient::net {

adapter_macs read_adapter_macs() {
  adapter_macs out;
  ULONG size = 0;
  if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return out;
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(storage.data());
  if (::GetAdaptersInfo(list, &size) != NO_ERROR) return out;
  for (const IP_ADAPTER_INFO* a = list; a; a = a->Next) {
    if (a->AddressLength != 6) continue;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", a->Address[0], a->Address[1],
                  a->Address[2], a->Address[3], a->Address[4], a->Address[5]);
    out.in_order.emplace_back(mac);
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next) {
      const std::string text = ip->IpAddress.String;
      if (!text.empty() && text != "0.0.0.0") out.by_ip.emplace(text, mac);
    }
  }
  return out;
}

}  // namespace znclient::net
