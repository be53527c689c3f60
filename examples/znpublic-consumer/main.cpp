// A program outside the library, built only from dist/sdk (header and import library), as
// another program of the platform would be. It enciphers its first argument in the ZNl form,
// prints the cipher text and the text read back, and, given an INI path, stores the cipher
// text there as [ZNClient] Pwd, the way a saved password is kept.
//
//   znpublic-consumer.exe <text> [ini-file]
//
// Build: g++ -static ... main.cpp -I dist/sdk/include dist/sdk/lib/libZNPublic.dll.a
// (the import library by path: with -static the linker does not search import libraries)
#include "ZNPublic.h"  // first: it brings <winsock2.h> and <windows.h> in the right order

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: znpublic-consumer <text> [ini-file]\n");
    return 2;
  }
  const std::wstring cipher = CZNDEncrypt::ZNl_Encrypt_str(argv[1]);
  const std::wstring back = CZNDEncrypt::ZNl_Decrypt_str(cipher);
  std::printf("%s\n%s\n", CZNString::WideToMultiByte(cipher).c_str(),
              CZNString::WideToMultiByte(back).c_str());
  if (argc >= 3) CZNIni::WriteString(L"ZNClient", L"Pwd", cipher, argv[2]);
  return cipher.empty() ? 1 : 0;
}
