// SHA-256 on POSIX: OpenSSL's one-shot EVP digest.

#include "platform/digest.h"

#include <openssl/evp.h>

namespace vesko::platform {

Result<Sha256Digest> sha256_of(std::span<const unsigned char> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return fail("OpenSSL: SHA-256 failed");
  }
  return digest;
}

}  // namespace vesko::platform
