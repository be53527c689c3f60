// The exported entry points. Each body is wrapped so that no exception (bad_alloc from a
// std::string of the caller's size) crosses into the caller's runtime.
#include "win/handles/handles.h"

#include "ZNCipher.h"
#include "aes_bcrypt.h"
#include "cipher_text.h"

#include <cstring>

using namespace zncipher;

namespace {

// Always a block with a zero after `n` bytes, so callers reading text never run off.
unsigned char* hand_out(const std::uint8_t* data, std::size_t n) {
  // FreeDllMemory releases with LocalFree, so the block must come from LocalAlloc. The extra byte
  // means an empty result still gets a real one-byte block.
  auto* block = static_cast<unsigned char*>(::LocalAlloc(LMEM_FIXED, n + 1));
  if (!block) return nullptr;
  if (n) std::memcpy(block, data, n);
  block[n] = 0;
  return block;
}

int decrypt(const char* key, const std::string& cipher, std::vector<std::uint8_t>& plain) {
  const auto k = parse_key(key);
  if (!k) return ZNCIPHER_E_KEY;
  auto parts = parse_cipher_text(cipher);
  if (!parts) return ZNCIPHER_E_FORMAT;
  if (!aes256_cbc(false, *k, parts->iv, parts->blocks, plain)) return ZNCIPHER_E_SYSTEM;
  // Padding can only be checked after deciphering. On failure the bytes are dropped, so the caller
  // gets the error code and none of the garbled text.
  if (!unpad(plain)) {
    plain.clear();
    return ZNCIPHER_E_DECRYPT;
  }
  return ZNCIPHER_OK;
}

}  // namespace

int GeneralSymmetryEncrypt(const char* key, const unsigned char* plain, int count,
                           std::string& out) {
  try {
    out.clear();
    const auto k = parse_key(key);
    if (!k) return ZNCIPHER_E_KEY;
    // A null `plain` is accepted with a count of 0: padding still makes one block, giving 64
    // digits.
    if (count < 0 || (count > 0 && !plain)) return ZNCIPHER_E_ARGUMENT;
    std::uint8_t iv[kBlockBytes];
    if (!random_bytes(iv)) return ZNCIPHER_E_SYSTEM;
    std::vector<std::uint8_t> blocks;
    // 20 plain bytes pad to 32; with the 16-byte IV in front that is 48 bytes, or 96 digits.
    if (!aes256_cbc(true, *k, iv, pad({plain, static_cast<std::size_t>(count)}), blocks))
      return ZNCIPHER_E_SYSTEM;
    out = format_cipher_text(iv, blocks);
    return ZNCIPHER_OK;
  } catch (...) {
    out.clear();
    return ZNCIPHER_E_SYSTEM;
  }
}

int GeneralSymmetryDecrypt(const char* key, std::string cipher, unsigned char** out,
                           int* outLen) {
  // Must come first: both pointers are written before any other work.
  if (!out || !outLen) return ZNCIPHER_E_ARGUMENT;
  *out = nullptr;
  *outLen = 0;
  int rc;
  std::vector<std::uint8_t> plain;
  try {
    rc = decrypt(key, cipher, plain);
  } catch (...) {
    rc = ZNCIPHER_E_SYSTEM;
    plain.clear();
  }
  // Every failure hands out the same thing: a block with just the zero byte and a length of 0,
  // which the caller still has to free.
  if (rc != ZNCIPHER_OK) plain.clear();
  *out = hand_out(plain.data(), plain.size());
  if (!*out) return ZNCIPHER_E_SYSTEM;
  *outLen = static_cast<int>(plain.size());
  return rc;
}

void FreeDllMemory(void* block) {
  if (block) ::LocalFree(block);
}
