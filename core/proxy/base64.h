// Base64 (RFC 4648 alphabet, '=' padding, no line breaks): the credentials of an HTTP proxy's
// Basic authentication. Only the encoder: nothing the client receives is in this form.
#pragma once
#include <string>
#include <string_view>

namespace zncore::proxy {

std::string base64_encode(std::string_view bytes);

}  // namespace zncore::proxy
