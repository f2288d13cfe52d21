/*
 * Puts a signature check's verdict into one line of text, with the signer where known and the
 * detail of a failure.
 */
#include "platform/code_signature.h"

namespace vesko::platform {

std::string CodeSignature::describe() const {
  const std::string signer = subject.empty() ? std::string("signed") : "signed by " + subject;
  switch (state) {
    case CodeSignatureState::Unsigned: return "unsigned";
    case CodeSignatureState::Verified: return signer + ", verified";
    case CodeSignatureState::HashMismatch: return signer + ", hash mismatch (" + detail + ")";
    case CodeSignatureState::BadSignature: return signer + ", bad signature (" + detail + ")";
    case CodeSignatureState::UntrustedChain: return signer + ", untrusted chain (" + detail + ")";
  }
  // Reached only when state holds none of the enumerators, since each of them returns above.
  return "unsigned";
}

}  // namespace vesko::platform
