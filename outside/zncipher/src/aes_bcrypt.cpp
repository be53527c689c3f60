// The algorithm provider is opened per call: passwords are enciphered a few times per
// session, and no process-wide state means nothing to tear down at DLL unload.
#include "aes_bcrypt.h"

#include "win/handles/handles.h"

#include <bcrypt.h>

#include <climits>

namespace zncipher {
namespace {

struct alg_traits {
  static BCRYPT_ALG_HANDLE invalid() noexcept { return nullptr; }
  static void close(BCRYPT_ALG_HANDLE h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct key_traits {
  static BCRYPT_KEY_HANDLE invalid() noexcept { return nullptr; }
  static void close(BCRYPT_KEY_HANDLE h) noexcept { ::BCryptDestroyKey(h); }
};
using unique_alg = znwin::unique_any<BCRYPT_ALG_HANDLE, alg_traits>;
using unique_key = znwin::unique_any<BCRYPT_KEY_HANDLE, key_traits>;

// NTSTATUS errors have the top bit set and so are negative; success and informational codes pass.
bool ok(NTSTATUS s) { return s >= 0; }

}  // namespace

bool aes256_cbc(bool encrypt, std::span<const std::uint8_t, kKeyBytes> key,
                std::span<const std::uint8_t, kBlockBytes> iv, std::span<const std::uint8_t> in,
                std::vector<std::uint8_t>& out) {
  // The calls below ask for no padding, so a partial block would be refused anyway. The upper
  // limit keeps the narrowing to ULONG exact, and the caller's cast of the plain size to int.
  if (in.size() % kBlockBytes != 0 || in.size() > static_cast<std::size_t>(INT_MAX)) return false;
  // Declared before the key `k`, so that on every return the key is destroyed first and the
  // provider closed after it.
  unique_alg alg;
  if (!ok(::BCryptOpenAlgorithmProvider(alg.put(), BCRYPT_AES_ALGORITHM, nullptr, 0))) return false;
  // Has to precede key generation: the key takes its chaining mode from the provider at that
  // moment. The sizeof counts the terminating zero of the wide string.
  if (!ok(::BCryptSetProperty(alg.get(), BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                              sizeof(BCRYPT_CHAIN_MODE_CBC), 0)))
    return false;
  unique_key k;
  if (!ok(::BCryptGenerateSymmetricKey(alg.get(), k.put(), nullptr, 0,
                                       const_cast<PUCHAR>(key.data()), kKeyBytes, 0)))
    return false;
  // BCrypt updates the IV in place; work on a copy.
  std::uint8_t chain[kBlockBytes];
  std::copy(iv.begin(), iv.end(), chain);
  // Work goes into a separate buffer, so `out` keeps its old content whenever false is returned.
  std::vector<std::uint8_t> result(in.size());
  ULONG done = 0;
  PUCHAR src = const_cast<PUCHAR>(in.data());
  const ULONG n = static_cast<ULONG>(in.size());
  // Flags of 0 leave out BCRYPT_BLOCK_PADDING, so output is as long as input: 32 bytes in, 32 out,
  // which the `done` check confirms.
  NTSTATUS s = encrypt ? ::BCryptEncrypt(k.get(), src, n, nullptr, chain, sizeof chain,
                                         result.data(), n, &done, 0)
                       : ::BCryptDecrypt(k.get(), src, n, nullptr, chain, sizeof chain,
                                         result.data(), n, &done, 0);
  if (!ok(s) || done != n) return false;
  out = std::move(result);
  return true;
}

bool random_bytes(std::span<std::uint8_t> out) {
  // The null algorithm handle is valid only together with the system-preferred flag.
  return ok(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                              BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace zncipher
