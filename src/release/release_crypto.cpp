/*
 * Wraps OpenSSL for the release tool: hashing, reading and making P-256 keys, and signing. Whether
 * a key is read from PEM or newly made, it passes through p256_point, which refuses other key
 * types and curves and yields the bare X and Y that an UpdateKey holds. Signing keeps the OpenSSL
 * key beside that point, so the public half is at hand without another conversion. Where an
 * OpenSSL failure is turned into a message of the tool's own, the library's error queue is
 * cleared, so that no stale entry is left for a later call.
 */
#include "release/release_crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "base/hex.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

// SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, up to the
// uncompressed point's X and Y.
constexpr std::array<unsigned char, 27> P256_SPKI_PREFIX{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                         0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                         0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// These deleters let the functions below return early on failure without freeing OpenSSL objects
// by hand.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// The BIO reads `text` in place and copies nothing, so the caller must keep the string alive and
// unchanged while it uses the BIO. Callers declare the string first, which makes it outlive the
// BIO.
Result<Bio> open_pem(const std::filesystem::path& pem_file, std::string& text) {
  auto bytes = VESKO_TRY(platform::read_file(pem_file));
  text.assign(bytes.data(), bytes.size());
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return fail("out of memory");
  return bio;
}

// The key's point, when it is an ECDSA P-256 key.
std::optional<UpdateKey> p256_point(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return std::nullopt;
  std::array<char, 64> group{};
  std::size_t group_length = 0;
  // OpenSSL reports the P-256 curve under the name prime256v1, also for a key generated as
  // "P-256".
  if (EVP_PKEY_get_group_name(key, group.data(), group.size(), &group_length) != 1 ||
      std::string_view(group.data(), group_length) != "prime256v1") {
    return std::nullopt;
  }
  // Both start as null because the chain below stops at its first failure, and BN_free accepts
  // null. The two frees can then run on every outcome.
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  UpdateKey point{};
  // Padding to 32 bytes matters: a coordinate with a zero top byte would otherwise come out as 31
  // bytes and shift the rest. X fills bytes 0 to 31 and Y bytes 32 to 63.
  const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
                  BN_bn2binpad(x, point.point.data(), 32) == 32 && BN_bn2binpad(y, point.point.data() + 32, 32) == 32;
  BN_free(x);
  BN_free(y);
  if (!ok) return std::nullopt;
  return point;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(context_); }
void Sha256::update(std::span<const char> bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }
// Finishes the digest, so neither update nor a second hex_digest may follow on the same object.
std::string Sha256::hex_digest() {
  std::array<unsigned char, 32> digest{};
  unsigned size = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &size);
  return lower_hex(digest);
}

// Rebuilds the DER form from the constant prefix and the point, 27 + 64 = 91 bytes, and hashes
// that. No OpenSSL key object is needed.
std::string key_fingerprint(const UpdateKey& key) {
  std::array<unsigned char, P256_SPKI_PREFIX.size() + 64> spki{};
  std::copy(P256_SPKI_PREFIX.begin(), P256_SPKI_PREFIX.end(), spki.begin());
  std::copy(key.point.begin(), key.point.end(), spki.begin() + P256_SPKI_PREFIX.size());
  std::array<unsigned char, 32> digest{};
  SHA256(spki.data(), spki.size(), digest.data());
  return lower_hex(digest);
}

Result<std::vector<UpdateKey>> read_public_keys(const std::filesystem::path& pem_file) {
  std::string text;
  Bio bio = VESKO_TRY(open_pem(pem_file, text));
  std::vector<UpdateKey> keys;
  // Each call takes the next public key from the BIO, passing over PEM blocks of other kinds. One
  // key of the wrong type fails the whole file, and the message gives its position counted from 1.
  while (PKey key{PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)}) {
    auto point = p256_point(key.get());
    if (!point) {
      return fail(platform::path_text(pem_file) + ": key " + std::to_string(keys.size() + 1) +
                  " is not an ECDSA P-256 public key");
    }
    keys.push_back(*point);
  }
  // Reaching the end of the file is itself a failed read, which leaves an error in OpenSSL's
  // queue.
  ERR_clear_error();
  if (keys.empty()) return fail(platform::path_text(pem_file) + ": holds no PUBLIC KEY block");
  return keys;
}

Result<std::string> read_passphrase_file(const std::filesystem::path& pass_file) {
  const ByteBuffer bytes = VESKO_TRY(platform::read_file(pass_file));
  std::string passphrase(bytes.data(), bytes.size());
  // Without a line ending find_first_of gives npos, and min then keeps the whole text.
  // "abc\r\nrest" is cut to "abc", while a file that starts with a line feed becomes empty and is
  // refused below.
  passphrase.resize(std::min(passphrase.size(), passphrase.find_first_of("\r\n")));
  if (passphrase.empty()) return fail(platform::path_text(pass_file) + " holds no passphrase on its first line");
  return passphrase;
}

namespace {

// The PEM text a writer left in a memory BIO.
std::string text_of(BIO* bio) {
  // The BIO still owns the bytes `data` points to, so they are copied out before it is freed.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

Result<NewReleaseKey> generate_release_key(const std::optional<std::string>& passphrase) {
  PKey key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  const std::optional<UpdateKey> point = key ? p256_point(key.get()) : std::nullopt;
  if (!point) {
    ERR_clear_error();
    return fail("OpenSSL cannot make a P-256 key");
  }
  Bio private_pem(BIO_new(BIO_s_mem()));
  Bio public_pem(BIO_new(BIO_s_mem()));
  if (!private_pem || !public_pem) return fail("out of memory");
  // PKCS#8 with AES-256: PBES2, its key derived by PBKDF2.
  std::string given = passphrase.value_or(std::string());
  // A null passphrase together with a null callback makes OpenSSL prompt at the terminal. That is
  // why an absent passphrase must be passed as null and not as the empty string's data.
  const bool written = PEM_write_bio_PKCS8PrivateKey(private_pem.get(), key.get(), EVP_aes_256_cbc(),
                                                     passphrase ? given.data() : nullptr,
                                                     static_cast<int>(given.size()), nullptr, nullptr) == 1;
  std::fill(given.begin(), given.end(), '\0');
  ERR_clear_error();
  if (!written) {
    return fail(
        "no passphrase for the new key: give --pass-file FILE (the passphrase on its first line), or run keygen at "
        "a terminal to type it");
  }
  if (PEM_write_bio_PUBKEY(public_pem.get(), key.get()) != 1) {
    ERR_clear_error();
    return fail("OpenSSL cannot write the public key");
  }
  return NewReleaseKey{text_of(private_pem.get()), text_of(public_pem.get()), *point};
}

void SigningKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

Result<SigningKey> SigningKey::read(const std::filesystem::path& pem_file,
                                    const std::optional<std::filesystem::path>& pass_file) {
  std::string passphrase;
  // Read ahead of the key, so an unreadable or empty passphrase file is reported as such and not
  // as a bad key.
  if (pass_file) passphrase = VESKO_TRY(read_passphrase_file(*pass_file));
  std::string text;
  Bio bio = VESKO_TRY(open_pem(pem_file, text));
  // The passphrase comes from the file alone: never asked for at a terminal.
  // OpenSSL asks for it only of an encrypted key, which tells that case apart.
  struct Asked {
    const std::string* passphrase;
    bool asked = false;
  } asked{&passphrase};
  // Captures nothing, so that it converts to the C function pointer OpenSSL expects; its state
  // travels through `data`. A passphrase longer than the buffer is not cut short: the callback
  // gives back a length of 0.
  const auto give_passphrase = [](char* buffer, int size, int, void* data) -> int {
    auto* state = static_cast<Asked*>(data);
    state->asked = true;
    const std::string& given = *state->passphrase;
    if (given.empty() || given.size() > static_cast<std::size_t>(size)) return 0;
    std::copy(given.begin(), given.end(), buffer);
    return static_cast<int>(given.size());
  };
  PKey key{PEM_read_bio_PrivateKey(bio.get(), nullptr, give_passphrase, &asked)};
  ERR_clear_error();
  std::fill(passphrase.begin(), passphrase.end(), '\0');
  // Only an encrypted key sets `asked`. A wrong passphrase, a damaged file and a key of another
  // type share the message further down.
  if (!key && asked.asked && !pass_file) {
    return fail(platform::path_text(pem_file) +
                " is encrypted: give its passphrase with --pass-file FILE (the passphrase on the file's first line)");
  }
  std::optional<UpdateKey> point;
  if (key) point = p256_point(key.get());
  if (!point) {
    // A key made anew would be carried by no installer: the advice is to find
    // the right one.
    return fail(platform::path_text(pem_file) +
                (pass_file ? std::string(" is not an ECDSA P-256 private key in PEM that the passphrase in ") +
                                 platform::path_text(*pass_file) + " opens"
                           : std::string(" is not an ECDSA P-256 private key in PEM (sign with the private half of "
                                         "a release key that the installers carry)")));
  }
  // Ownership moves from the local PKey to the member's own deleter type; release() keeps the key
  // from being freed twice.
  return SigningKey(std::unique_ptr<evp_pkey_st, Free>(key.release()), *point);
}

Result<std::string> SigningKey::sign(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // A DER P-256 signature takes at most 72 bytes: 2 for the sequence header and 2 + 33 for each of
  // two integers. `der_size` goes in as the room available and comes back as the length used.
  std::array<unsigned char, 80> der{};
  std::size_t der_size = der.size();
  const bool ok = context != nullptr && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
                  EVP_DigestSign(context, der.data(), &der_size, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  EVP_MD_CTX_free(context);
  ERR_clear_error();
  if (!ok) return fail("OpenSSL cannot sign the manifest");
  // Base64 turns each 3 bytes, or part of 3, into 4 characters: 80 bytes need 4 * 27 = 108, and
  // the extra one holds the NUL that EVP_EncodeBlock appends. The returned length leaves that NUL
  // out.
  std::array<unsigned char, 4 * ((80 + 2) / 3) + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), der.data(), static_cast<int>(der_size));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length)) + "\n";
}

}  // namespace vesko
