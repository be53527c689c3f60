/*
 * Turns a secret into storable text and back. protect encrypts it with the system's data
 * protection and writes a prefix plus hexadecimal; reveal undoes that, and sends text without the
 * prefix to the older cipher. Both directions must pass the same entropy bytes, so changing that
 * constant makes existing protected values unreadable.
 */
#include "features/secrets/secret_store.h"

#include "ZNPublic.h"
#include "log/znlog.h"
#include "win/handles/handles.h"

#include <wincrypt.h>

#include <cwctype>
#include <vector>

namespace znclient::secrets {

namespace {

// The array size counts the terminator, hence the minus 1: "dpapi1:" gives 7.
constexpr std::size_t kPrefixLen = sizeof kProtectedPrefix / sizeof kProtectedPrefix[0] - 1;
// Ties the blobs to this program: another program of the same user unprotecting them must
// know it too. Not a secret.
constexpr char kEntropy[] = "znclient saved secret";

DATA_BLOB entropy() {
  // The terminator is left out of the length. Counting it would change the entropy and break
  // stored values. The cast only satisfies the DATA_BLOB type.
  return DATA_BLOB{static_cast<DWORD>(sizeof kEntropy - 1),
                   reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

std::wstring to_hex(const BYTE* p, DWORD n) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring out;
  out.reserve(static_cast<std::size_t>(n) * 2);
  for (DWORD i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// `from` must not exceed the text length, because the subtraction is unsigned; reveal checks the
// prefix first. Nothing after the prefix gives an empty vector, which reveal rejects.
std::optional<std::vector<BYTE>> from_hex(const std::wstring& text, std::size_t from) {
  if ((text.size() - from) % 2 != 0) return std::nullopt;
  auto nibble = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  };
  std::vector<BYTE> out;
  out.reserve((text.size() - from) / 2);
  for (std::size_t i = from; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3F" gives 3 << 4 | 15, which is 63.
    out.push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  return out;
}

// Wipes the clear bytes the system handed back before freeing them.
struct local_blob {
  // Starts null, so a failed call leaves nothing to free. Do not copy this struct: both copies
  // would free the same memory.
  DATA_BLOB b{};
  ~local_blob() {
    if (b.pbData) {
      ::SecureZeroMemory(b.pbData, b.cbData);
      ::LocalFree(b.pbData);
    }
  }
};

}  // namespace

// compare stops at the end of a shorter text, which then simply does not match.
bool is_protected(const std::wstring& stored) { return stored.compare(0, kPrefixLen, kProtectedPrefix) == 0; }

std::optional<std::wstring> protect(const std::wstring& clear) {
  // reveal reads the empty text back as no secret, with readable still true.
  if (clear.empty()) return std::wstring();
  DATA_BLOB in{static_cast<DWORD>(clear.size() * sizeof(wchar_t)),
               reinterpret_cast<BYTE*>(const_cast<wchar_t*>(clear.data()))};
  DATA_BLOB extra = entropy();
  local_blob out;
  // With UI forbidden the call fails instead of showing a prompt.
  if (!::CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.b)) {
    znlog::log_syserr(L"secrets::protect|CryptProtectData fails");
    return std::nullopt;
  }
  return std::wstring(kProtectedPrefix) + to_hex(out.b.pbData, out.b.cbData);
}

revealed reveal(const std::wstring& stored) {
  revealed r;
  if (stored.empty()) return r;
  if (!is_protected(stored)) {
    r.old_form = true;
    r.text = CZNDEncrypt::ZNl_Decrypt_str(stored);
    // For the old form, an empty result is the only sign of an unreadable value.
    r.readable = !r.text.empty();
    return r;
  }
  std::optional<std::vector<BYTE>> blob = from_hex(stored, kPrefixLen);
  if (!blob || blob->empty()) {
    znlog::log("secrets::reveal|stored value is not a protected blob");
    r.readable = false;
    return r;
  }
  DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
  DATA_BLOB extra = entropy();
  local_blob out;
  if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.b)) {
    znlog::log_syserr(L"secrets::reveal|CryptUnprotectData fails");
    r.readable = false;
    return r;
  }
  // Text is made of 2-byte characters, so 7 bytes, for example, cannot be a whole string.
  if (out.b.cbData % sizeof(wchar_t) != 0) {
    znlog::log("secrets::reveal|unprotected value has an odd length");
    r.readable = false;
    return r;
  }
  // Copies the text before `out` wipes and frees its buffer. The length comes from the byte count,
  // as protect stores no terminator.
  r.text.assign(reinterpret_cast<const wchar_t*>(out.b.pbData), out.b.cbData / sizeof(wchar_t));
  return r;
}

}  // namespace znclient::secrets
