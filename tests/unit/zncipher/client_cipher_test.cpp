// The client's cipher library interface: the ANSI and UTF-8 paths, the terminating zero,
// failures that give empty results, and the deployment keys read from Config.ini.
#include "app/cipher_library.h"
#include "app/deploy_keys.h"
#include "test_folder.h"

#include "ZNCipher.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the client's password functions against the real cipher library and reads deployment keys
// from ini files written to a temporary folder. Raw decryption shows the exact bytes that were
// enciphered, while round trips show which encoding each decipher function applies. Failures reach
// the caller as empty strings, so the tests compare with empty text and not with error codes.
const std::string kKey = "e1lZLUIaEQcw0BHTTfOtIAv39x5XSRWJ";

std::vector<unsigned char> raw_decrypt(const std::string& cipher, const std::string& key) {
  unsigned char* block = nullptr;
  int len = 0;
  GeneralSymmetryDecrypt(key.c_str(), cipher, &block, &len);
  // The library allocated the block, so its own function must release it, even if copying the
  // bytes throws. A null block is never passed to the deleter.
  std::unique_ptr<unsigned char, decltype(&FreeDllMemory)> owned(block, &FreeDllMemory);
  // The length leaves out the zero the library appends, so a zero seen in the result was part of
  // the enciphered text.
  return block ? std::vector<unsigned char>(block, block + len) : std::vector<unsigned char>{};
}

TEST(ClientCipher, PasswordIsEncipheredInTheAnsiCodePageWithItsZero) {
  // The expected bytes 0xE4 and 0xF6 hold for this code page, so under another one the test stops
  // here.
  ASSERT_EQ(::GetACP(), 1252u) << "the test session gives code page 1252";
  const std::wstring password = L"p\u00e4ss w\u00f6rd";  // single bytes in 1252
  const auto bytes = raw_decrypt(znclient::encipher_password(password, kKey), kKey);
  const std::vector<unsigned char> expected{'p', 0xe4, 's', 's', ' ', 'w', 0xf6, 'r', 'd', 0};
  EXPECT_EQ(bytes, expected);  // n + 1 bytes, the last one zero
  // An empty password still enciphers one zero byte, which keeps it distinct from the empty string
  // that reports a failure.
  EXPECT_EQ(raw_decrypt(znclient::encipher_password(L"", kKey), kKey),
            std::vector<unsigned char>{0});
}

TEST(ClientCipher, SessionPasswordIsReadInTheAnsiCodePage) {
  const std::wstring password = L"Gr\u00fc\u00dfe-2024";
  EXPECT_EQ(znclient::decipher_session_password(znclient::encipher_password(password, kKey), kKey),
            password);
}

TEST(ClientCipher, WebPasswordIsReadAsUtf8EvenOutsideTheAnsiCodePage) {
  const std::string utf8 = "\xe5\xaf\x86\xe7\xa0\x81-\xc3\xa9";  // U+5BC6 U+7801 '-' U+00E9
  std::string cipher;
  ASSERT_EQ(GeneralSymmetryEncrypt(kKey.c_str(), reinterpret_cast<const unsigned char*>(utf8.c_str()),
                                   static_cast<int>(utf8.size()) + 1, cipher),
            ZNCIPHER_OK);
  EXPECT_EQ(znclient::decipher_web_password(cipher, kKey), L"\u5bc6\u7801-\u00e9");
}

TEST(ClientCipher, FailuresGiveEmptyResults) {
  const std::string cipher = znclient::encipher_password(L"secret", kKey);
  // Differs from kKey in the case of one letter, so it has a valid form and the decryption itself
  // is reached.
  const std::string other = "E1lZLUIaEQcw0BHTTfOtIAv39x5XSRWJ";
  EXPECT_EQ(znclient::encipher_password(L"secret", ""), "");
  EXPECT_EQ(znclient::decipher_web_password(cipher, ""), L"");
  EXPECT_EQ(znclient::decipher_session_password("not a cipher text", kKey), L"");
  EXPECT_EQ(znclient::decipher_web_password("", kKey), L"");
  // A wrong key can by chance leave valid padding and yield garbage, so the result need not be
  // empty.
  EXPECT_NE(znclient::decipher_session_password(cipher, other), L"secret");
}

TEST(DeployKeys, ReadFromTheSecuritySectionOnlyWhenExactly32AsciiCharacters) {
  // The short key has 31 characters and the long one 33. The non-ASCII key has 32 bytes, so its
  // length passes and the character check has to refuse it.
  const struct {
    const char* name;
    std::string ini;
    std::string platform;
    std::string web;
  } cases[] = {
      {"both", "[Security]\r\nPlatformKey=" + kKey + "\r\nWebKey=2eOubYNsXi5aUiFoMLMhBsZZNBQrkBD1\r\n",
       kKey, "2eOubYNsXi5aUiFoMLMhBsZZNBQrkBD1"},
      {"missing", "[Security]\r\nWebKey=2eOubYNsXi5aUiFoMLMhBsZZNBQrkBD1\r\n", "",
       "2eOubYNsXi5aUiFoMLMhBsZZNBQrkBD1"},
      {"other section", "[ZNClient]\r\nPlatformKey=" + kKey + "\r\n", "", ""},
      {"too short", "[Security]\r\nPlatformKey=" + kKey.substr(1) + "\r\n", "", ""},
      {"too long", "[Security]\r\nPlatformKey=" + kKey + "x\r\n", "", ""},
      {"not ascii", "[Security]\r\nPlatformKey=" + kKey.substr(1) + "\xe9\r\n", "", ""},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // one file per case: the system may cache a profile file it has just read
    const auto ini = dir.write(std::string(c.name) + ".ini", c.ini);
    EXPECT_EQ(znclient::platform_password_key(ini.wstring()), c.platform);
    EXPECT_EQ(znclient::web_password_key(ini.wstring()), c.web);
  }
  EXPECT_EQ(znclient::platform_password_key((dir.path() / "absent.ini").wstring()), "");
}

}  // namespace
