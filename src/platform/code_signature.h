#pragma once
// What a Windows program's Authenticode signature is worth, told by the
// system's own trust check (WinVerifyTrust on Windows; OpenSSL's PKCS#7 and
// chain checks elsewhere, with the image digest recomputed), and who signed
// it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/setup_error.h"

namespace vesko::platform {

enum class CodeSignatureState { Unsigned, HashMismatch, BadSignature, UntrustedChain, Verified };

struct CodeSignature {
  CodeSignatureState state = CodeSignatureState::Unsigned;
  // The signer certificate's subject in RFC 4514 form (base/distinguished_name.h),
  // the same text on every system; empty where none was read.
  std::string subject;
  std::vector<unsigned char> signer_key;  // its public key's DER, where the system gives it
  std::string detail;                     // why it is not verified, in a few words

  bool verified() const { return state == CodeSignatureState::Verified; }
  // "signed by {subject}, verified", "unsigned", or what is wrong.
  std::string describe() const;
};

// The trust a check starts from: the system's own, and on POSIX one more CA
// file (the release tool's --ca). Windows takes no CA file: its policy is the
// system's.
struct CodeSignatureTrust {
  std::optional<std::filesystem::path> ca_file;
};

// Reads the program and tells what its signature is worth. Only a file that
// cannot be read fails; a file that is no signed Windows program is
// Unsigned. Revocation is not asked over the network.
Result<CodeSignature> read_code_signature(const std::filesystem::path& program, const CodeSignatureTrust& trust = {});

}  // namespace vesko::platform
