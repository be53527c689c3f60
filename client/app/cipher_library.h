// The client's use of the outside cipher library ZNCipher.dll (linked by name): passwords
// on their way to the server, and the two kinds of enciphered password it receives. The
// results of the library are not trusted to be meaningful: a failure (no key, altered
// text) gives an empty result, never an exception or a crash.
#pragma once
#include <string>

namespace znclient {

// ANSI code page conversion; the terminating zero is enciphered too (count = length + 1).
// Empty when the key is unusable.
std::string encipher_password(const std::wstring& password, const std::string& key);

// Web-start passwords (command-line arguments 9 and 15): the plain text is UTF-8.
std::wstring decipher_web_password(const std::string& cipher_ansi, const std::string& key);

// The session password of an application start: the plain text is in the ANSI code page.
std::wstring decipher_session_password(const std::string& cipher_ansi, const std::string& key);

}  // namespace znclient
