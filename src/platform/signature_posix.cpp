// The signature check on POSIX: OpenSSL's EVP interface.

#include "platform/signature.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace vesko::platform {
namespace {

// SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, up to the
// uncompressed point's X and Y.
constexpr std::array<unsigned char, 27> P256_SPKI_PREFIX{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                         0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                         0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

void free_openssl_bytes(unsigned char* p) { OPENSSL_free(p); }

std::unexpected<SetupError> openssl_failure(const char* what) {
  std::string text = std::string("OpenSSL: ") + what;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    std::array<char, 256> reason{};
    ERR_error_string_n(code, reason.data(), reason.size());
    text += std::string(" (") + reason.data() + ")";
  }
  ERR_clear_error();
  return std::unexpected(SetupError::from_cause(std::move(text)));
}

}  // namespace

Result<bool> verify_p256_sha256(std::span<const unsigned char, 64> public_point, std::span<const unsigned char> message,
                                std::span<const unsigned char, 64> signature) {
  std::array<unsigned char, P256_SPKI_PREFIX.size() + 64> spki{};
  std::copy(P256_SPKI_PREFIX.begin(), P256_SPKI_PREFIX.end(), spki.begin());
  std::copy(public_point.begin(), public_point.end(), spki.begin() + P256_SPKI_PREFIX.size());
  const unsigned char* at = spki.data();
  PKey key(d2i_PUBKEY(nullptr, &at, static_cast<long>(spki.size())));
  if (!key) return openssl_failure("the release key is not a P-256 public key");

  // EVP takes the DER form; the caller's r and s are already checked, so this
  // only re-encodes them.
  EcdsaSig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return openssl_failure("out of memory");
  }
  unsigned char* der = nullptr;
  const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return openssl_failure("cannot encode the signature");
  const std::unique_ptr<unsigned char, Deleter<free_openssl_bytes>> der_owner(der);

  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return openssl_failure("cannot start the signature check");
  }
  const int verdict = EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(der_size), message.data(),
                                       message.size());
  ERR_clear_error();  // a refused signature leaves its reason queued
  return verdict == 1;
}

}  // namespace vesko::platform
