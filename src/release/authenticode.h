#pragma once
// Authenticode verification of a Windows program, by OpenSSL: the image's
// digest recomputed and compared with the signed one, the PKCS#7 signature
// checked, and the signer's chain checked against the system's CA store or
// a CA file given for the run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/setup_error.h"

namespace vesko {

enum class AuthenticodeState { Unsigned, HashMismatch, BadSignature, UntrustedChain, Verified };

struct Authenticode {
  AuthenticodeState state = AuthenticodeState::Unsigned;
  std::string subject;                    // the signer certificate's subject, where one was read
  std::vector<unsigned char> signer_key;  // its public key's DER, to tell publishers apart
  std::string detail;                     // why it is not verified, in a few words
  // "signed by {subject}, verified", or what is wrong.
  std::string describe() const;
};

// The trust a run starts from: the system's CA store, and one more CA file.
struct AuthenticodeTrust {
  std::optional<std::filesystem::path> ca_file;
};

// Reads the program and tells what its Authenticode signature is worth. A
// file that cannot be read fails; a file that is no signed Windows program
// is Unsigned.
Result<Authenticode> verify_authenticode(const std::filesystem::path& program, const AuthenticodeTrust& trust);

}  // namespace vesko
