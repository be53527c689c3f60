// ZNCipher.dll: the platform's symmetric password cipher, shared by the platform server,
// the web page and the client.
//
// Cipher: AES-256-CBC through the system's cryptographic API. The key is a text of exactly
// 32 ASCII characters whose bytes are the 256-bit key. Every encryption draws a fresh random
// 16-byte IV and pads with PKCS#7. Cipher text: lower-case hexadecimal of IV || cipher
// blocks (so at least 64 digits, a multiple of 32), printable and safe on a command line.
//
// Exported by decorated C++ names: callers must be built with the same compiler and
// runtime. No exception leaves the library; every failure is a negative result.
#pragma once
#include <string>

#ifdef ZNCIPHER_EXPORTS
#define ZNCIPHER_API __declspec(dllexport)
#else
#define ZNCIPHER_API __declspec(dllimport)
#endif

enum ZNCipherResult {
  ZNCIPHER_OK = 1,
  ZNCIPHER_E_KEY = -1,         // key missing or not 32 ASCII characters
  ZNCIPHER_E_ARGUMENT = -2,    // null pointer or negative count
  ZNCIPHER_E_FORMAT = -3,      // cipher text not in the form above
  ZNCIPHER_E_DECRYPT = -4,     // bad padding: wrong key or altered cipher text
  ZNCIPHER_E_SYSTEM = -5,      // the cryptographic API or the heap failed
};

// Enciphers `count` bytes of `plain` with `key`; `out` receives the cipher text (cleared
// on failure). Returns ZNCIPHER_OK or an error above.
ZNCIPHER_API int GeneralSymmetryEncrypt(const char* key, const unsigned char* plain,
                                        int count, std::string& out);

// Deciphers `cipher` with `key`. `*out` always receives a block from the library (unless
// the heap itself fails, then null) holding the plain bytes plus one zero byte after them,
// so a text reads as zero-terminated; `*outLen` is the count of plain bytes (0 on failure).
// Give the block back with FreeDllMemory.
ZNCIPHER_API int GeneralSymmetryDecrypt(const char* key, std::string cipher,
                                        unsigned char** out, int* outLen);

// Frees a block returned by GeneralSymmetryDecrypt; null is ignored.
ZNCIPHER_API void FreeDllMemory(void* block);
