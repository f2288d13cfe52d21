#pragma once
// The release tool's cryptography, by OpenSSL: SHA-256 of installers, the
// fingerprints and PEM files of release keys, and signing a manifest.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/build_info.h"
#include "base/setup_error.h"

struct evp_md_ctx_st;
struct evp_pkey_st;

namespace vesko {

// SHA-256 of bytes fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const char> bytes);
  // Lower-case hexadecimal, 64 digits; the object is done with.
  std::string hex_digest();

 private:
  evp_md_ctx_st* context_;
};

// The hexadecimal SHA-256 of the key's DER SubjectPublicKeyInfo, as
// `openssl pkey -pubin -outform DER | sha256sum` prints it.
std::string key_fingerprint(const UpdateKey& key);

// Every PUBLIC KEY block of a PEM file, each an ECDSA P-256 key.
Result<std::vector<UpdateKey>> read_public_keys(const std::filesystem::path& pem_file);

// The passphrase on the file's first line, its line ending aside; an empty
// first line fails.
Result<std::string> read_passphrase_file(const std::filesystem::path& pass_file);

// A new ECDSA P-256 release key: the private key as PKCS#8 PEM encrypted with
// AES-256 under the passphrase (with none given, OpenSSL asks for one twice at
// the terminal, not echoed), and the public key as PEM.
struct NewReleaseKey {
  std::string private_pem;
  std::string public_pem;
  UpdateKey public_key;
};
Result<NewReleaseKey> generate_release_key(const std::optional<std::string>& passphrase);

// An ECDSA P-256 private key read from a PEM file, encrypted with the
// passphrase in `pass_file` (its first line) where one is given.
class SigningKey {
 public:
  static Result<SigningKey> read(const std::filesystem::path& pem_file,
                                 const std::optional<std::filesystem::path>& pass_file = std::nullopt);
  const UpdateKey& public_key() const { return public_key_; }
  // The base64 text of the DER ECDSA-SHA256 signature of the bytes, with a
  // line feed: what the update reads from beside the manifest.
  Result<std::string> sign(std::string_view message) const;

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  SigningKey(std::unique_ptr<evp_pkey_st, Free> key, UpdateKey public_key)
      : key_(std::move(key)), public_key_(public_key) {}
  std::unique_ptr<evp_pkey_st, Free> key_;
  UpdateKey public_key_;
};

}  // namespace vesko
