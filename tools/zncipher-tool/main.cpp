// zncipher-tool: enciphers a text as the platform's web page does (UTF-8 plain text with
// its terminating zero, the web key), and deciphers such a text, for the demo and tests.
//
//   zncipher-tool encrypt (--key KEY | --key-from CONFIG.ini [--platform]) TEXT
//   zncipher-tool decrypt (--key KEY | --key-from CONFIG.ini [--platform]) CIPHER
//
// --key-from reads [Security] WebKey, or PlatformKey with --platform. Output is one line
// on standard output (UTF-8). Exit 0 done, 1 the cipher failed, 2 wrong usage or no key.
#include "win/handles/handles.h"

#include "app/deploy_keys.h"
#include "ZNCipher.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

int usage() {
  std::fputs("usage: zncipher-tool encrypt|decrypt (--key KEY | --key-from CONFIG.ini "
             "[--platform]) TEXT\n", stderr);
  return 2;
}

std::string utf8(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 4) return usage();
  const std::wstring verb = argv[1];
  std::wstring key_arg, config, text;
  bool platform = false, have_text = false;
  for (int i = 2; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--key" && i + 1 < argc) {
      key_arg = argv[++i];
    } else if (a == L"--key-from" && i + 1 < argc) {
      config = argv[++i];
    } else if (a == L"--platform") {
      platform = true;
    } else if (!have_text) {
      text = a;
      have_text = true;
    } else {
      return usage();
    }
  }
  if (!have_text || (verb != L"encrypt" && verb != L"decrypt")) return usage();
  if (key_arg.empty() == config.empty()) return usage();

  std::string key;
  if (!config.empty()) {
    // The profile functions look a bare name up in the Windows folder: make it a path.
    wchar_t full[MAX_PATH];
    const DWORD n = ::GetFullPathNameW(config.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return usage();
    key = platform ? znclient::platform_password_key(full) : znclient::web_password_key(full);
    if (key.empty()) {
      std::fputs("zncipher-tool: no usable key in the configuration file\n", stderr);
      return 2;
    }
  } else {
    key = utf8(key_arg);
  }

  if (verb == L"encrypt") {
    const std::string plain = utf8(text);
    std::string cipher;
    const int rc = GeneralSymmetryEncrypt(
        key.c_str(), reinterpret_cast<const unsigned char*>(plain.c_str()),
        static_cast<int>(plain.size()) + 1, cipher);
    if (rc != ZNCIPHER_OK) {
      std::fprintf(stderr, "zncipher-tool: encrypt fails (%d)\n", rc);
      return 1;
    }
    print_line(cipher);
    return 0;
  }
  unsigned char* block = nullptr;
  int len = 0;
  const int rc = GeneralSymmetryDecrypt(key.c_str(), utf8(text), &block, &len);
  std::unique_ptr<unsigned char, decltype(&FreeDllMemory)> owned(block, &FreeDllMemory);
  if (rc != ZNCIPHER_OK || !block) {
    std::fprintf(stderr, "zncipher-tool: decrypt fails (%d)\n", rc);
    return 1;
  }
  print_line(reinterpret_cast<const char*>(block));
  return 0;
}
