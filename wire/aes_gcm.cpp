// AES-256-GCM on OpenSSL 3's EVP interface.

#include "wire/aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace quillmote::Wire {
namespace {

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

// One cipher context per thread and direction, kept keyed: setting a key expands its schedule and GHASH
// table, which costs more than sealing a whole request, and an exchange always uses the same key. Each use
// gives the context a fresh nonce, which restarts everything but the key. A context whose use failed half-way
// is keyed afresh before its next use.
class KeyedContext {
 public:
  explicit KeyedContext(bool encrypt) : encrypt_(encrypt) {}
  KeyedContext(const KeyedContext&) = delete;
  KeyedContext& operator=(const KeyedContext&) = delete;
  ~KeyedContext() {
    OPENSSL_cleanse(key_.data(), key_.size());
    EVP_CIPHER_CTX_free(ctx_);
  }

  // The context under key with this nonce, ready for additional data; null when the cipher refuses.
  EVP_CIPHER_CTX* start(const PairingKey& key, const std::uint8_t* nonce) {
    if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr) return nullptr;
    const bool rekey = !keyed_ || CRYPTO_memcmp(key_.data(), key.data(), key.size()) != 0;
    keyed_ = false;
    if (EVP_CipherInit_ex2(ctx_, rekey ? cipher() : nullptr, rekey ? key.data() : nullptr, nonce,
                           encrypt_ ? 1 : 0, nullptr) != 1) {
      EVP_CIPHER_CTX_reset(ctx_);
      return nullptr;
    }
    key_ = key;
    return ctx_;
  }

  // The use that start() began went through; the context may skip the key next time.
  void finished() noexcept { keyed_ = true; }

 private:
  const bool encrypt_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  PairingKey key_{};
  bool keyed_ = false;
};

thread_local KeyedContext sealing(true);
thread_local KeyedContext opening(false);

}  // namespace

void gcmSeal(std::span<std::uint8_t> out, ByteView plaintext, const PairingKey& key, const GcmNonce& nonce,
             std::span<const ByteView> aad) {
  if (out.size() != plaintext.size() + gcmNonceSize + gcmTagSize) {
    throw std::invalid_argument("AES-256-GCM seal: output size does not match the plaintext");
  }
  if (!fitsInt(plaintext.size())) throw std::invalid_argument("AES-256-GCM seal: plaintext too long");
  EVP_CIPHER_CTX* const ctx = sealing.start(key, nonce.data());
  if (ctx == nullptr) cipherFailure("init");
  int n = 0;
  for (const ByteView part : aad) {
    if (part.empty()) continue;
    if (!fitsInt(part.size()) ||
        EVP_EncryptUpdate(ctx, nullptr, &n, part.data(), static_cast<int>(part.size())) != 1) {
      cipherFailure("authenticated data");
    }
  }
  std::copy(nonce.begin(), nonce.end(), out.begin());
  std::uint8_t* const body = out.data() + gcmNonceSize;
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx, body, &n, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
      cipherFailure("encrypt");
    }
    written = n;
  }
  if (EVP_EncryptFinal_ex(ctx, body + written, &n) != 1) cipherFailure("final");
  written += n;
  if (static_cast<std::size_t>(written) != plaintext.size()) cipherFailure("length");
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(gcmTagSize), body + written) != 1) {
    cipherFailure("tag");
  }
  sealing.finished();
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
  EVP_CIPHER_CTX* const ctx = opening.start(key, sealed.data());
  if (ctx == nullptr) return fail();
  int n = 0;
  for (const ByteView part : aad) {
    if (part.empty()) continue;
    if (!fitsInt(part.size()) ||
        EVP_DecryptUpdate(ctx, nullptr, &n, part.data(), static_cast<int>(part.size())) != 1) {
      return fail();
    }
  }
  const std::uint8_t* const body = sealed.data() + gcmNonceSize;
  if (bodySize > 0) {
    if (EVP_DecryptUpdate(ctx, plaintext.data(), &n, body, static_cast<int>(bodySize)) != 1 ||
        static_cast<std::size_t>(n) != bodySize) {
      return fail();
    }
  }
  // OpenSSL's ctrl takes a non-const pointer but only reads the expected tag.
  auto* tag = const_cast<std::uint8_t*>(body + bodySize);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(gcmTagSize), tag) != 1) return fail();
  // GCM's final step writes nothing; the scratch block keeps the pointer valid for an empty plaintext.
  std::uint8_t scratch[16];
  if (EVP_DecryptFinal_ex(ctx, scratch, &n) != 1 || n != 0) return fail();
  opening.finished();
  return true;
}

}  // namespace quillmote::Wire
