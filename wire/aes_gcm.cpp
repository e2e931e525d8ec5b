// AES-256-GCM on OpenSSL 3's EVP interface.

#include "wire/aes_gcm.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmote::Wire {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: an implicit fetch through EVP_aes_256_gcm() costs a provider look-up on every init.
const EVP_CIPHER* cipher() {
  static const EVP_CIPHER* const fetched = [] {
    const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return c != nullptr ? c : EVP_aes_256_gcm();
  }();
  return fetched;
}

[[noreturn]] void cipherFailure(const char* step) {
  std::string text = std::string("AES-256-GCM ") + step + " failed";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  throw std::runtime_error(text);
}

bool fitsInt(std::size_t n) {
  return n <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

void gcmSeal(std::span<std::uint8_t> out, ByteView plaintext, const PairingKey& key, const GcmNonce& nonce,
             std::span<const ByteView> aad) {
  if (out.size() != plaintext.size() + gcmNonceSize + gcmTagSize) {
    throw std::invalid_argument("AES-256-GCM seal: output size does not match the plaintext");
  }
  if (!fitsInt(plaintext.size())) throw std::invalid_argument("AES-256-GCM seal: plaintext too long");
  const Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) cipherFailure("context");
  if (EVP_EncryptInit_ex2(ctx.get(), cipher(), key.data(), nonce.data(), nullptr) != 1) cipherFailure("init");
  int n = 0;
  for (const ByteView part : aad) {
    if (part.empty()) continue;
    if (!fitsInt(part.size()) ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, part.data(), static_cast<int>(part.size())) != 1) {
      cipherFailure("authenticated data");
    }
  }
  std::copy(nonce.begin(), nonce.end(), out.begin());
  std::uint8_t* const body = out.data() + gcmNonceSize;
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), body, &n, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
      cipherFailure("encrypt");
    }
    written = n;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), body + written, &n) != 1) cipherFailure("final");
  written += n;
  if (static_cast<std::size_t>(written) != plaintext.size()) cipherFailure("length");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(gcmTagSize), body + written) !=
      1) {
    cipherFailure("tag");
  }
}

bool gcmOpen(std::span<std::uint8_t> plaintext, ByteView sealed, const PairingKey& key,
             std::span<const ByteView> aad) {
  const auto fail = [&] {
    ERR_clear_error();
    std::fill(plaintext.begin(), plaintext.end(), std::uint8_t{0});
    return false;
  };
  if (sealed.size() < gcmNonceSize + gcmTagSize) return fail();
  const std::size_t bodySize = sealed.size() - gcmNonceSize - gcmTagSize;
  if (plaintext.size() != bodySize || !fitsInt(bodySize)) return fail();
  const Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail();
  if (EVP_DecryptInit_ex2(ctx.get(), cipher(), key.data(), sealed.data(), nullptr) != 1) return fail();
  int n = 0;
  for (const ByteView part : aad) {
    if (part.empty()) continue;
    if (!fitsInt(part.size()) ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, part.data(), static_cast<int>(part.size())) != 1) {
      return fail();
    }
  }
  const std::uint8_t* const body = sealed.data() + gcmNonceSize;
  if (bodySize > 0) {
    if (EVP_DecryptUpdate(ctx.get(), plaintext.data(), &n, body, static_cast<int>(bodySize)) != 1 ||
        static_cast<std::size_t>(n) != bodySize) {
      return fail();
    }
  }
  // OpenSSL's ctrl takes a non-const pointer but only reads the expected tag.
  auto* tag = const_cast<std::uint8_t*>(body + bodySize);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(gcmTagSize), tag) != 1)
    return fail();
  // GCM's final step writes nothing; the scratch block keeps the pointer valid for an empty plaintext.
  std::uint8_t scratch[16];
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &n) != 1 || n != 0) return fail();
  return true;
}

}  // namespace quillmote::Wire
