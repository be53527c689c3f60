// Any "ProxyServer" text, and the same bytes split in two as the dialog's address and port.
// An accepted proxy has a host and a port 1..65535; a host is never longer than the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/proxy_setting.h"

using namespace zncore::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const system_proxy r = read_system_proxy(text);
  if (r.error == system_proxy_error::none) {
    if (r.endpoint.host.empty() || r.endpoint.host.size() >= size || r.endpoint.port == 0) std::abort();
  }
  const std::size_t cut = size / 2;
  const setting_error e = check_proxy_setting(text.substr(0, cut), text.substr(cut));
  if (e == setting_error::none && !parse_port(trim_spaces(text.substr(cut)))) std::abort();
  return 0;
}
