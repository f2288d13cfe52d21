// The signature check on Windows: CNG. bcrypt.dll is loaded at run time from
// System32, like winhttp.dll: the exe imports only known system DLLs at load
// time, so nothing planted beside a downloaded installer is loaded in their
// place.

#include "platform/signature.h"

#include "base/hex.h"
#include "platform/windows_support.h"

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace vesko::platform {
namespace {

constexpr NTSTATUS STATUS_OK = 0;
constexpr NTSTATUS STATUS_SIGNATURE_REFUSED = static_cast<NTSTATUS>(0xC000A000L);  // STATUS_INVALID_SIGNATURE

struct Cng {
  static constexpr const wchar_t* DLL = L"bcrypt.dll";
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
  decltype(&::BCryptHash) Hash = nullptr;
  decltype(&::BCryptImportKeyPair) ImportKeyPair = nullptr;
  decltype(&::BCryptDestroyKey) DestroyKey = nullptr;
  decltype(&::BCryptVerifySignature) VerifySignature = nullptr;

  bool resolve(HMODULE dll) {
    return resolve_export(dll, OpenAlgorithmProvider, "BCryptOpenAlgorithmProvider") &&
           resolve_export(dll, CloseAlgorithmProvider, "BCryptCloseAlgorithmProvider") &&
           resolve_export(dll, Hash, "BCryptHash") && resolve_export(dll, ImportKeyPair, "BCryptImportKeyPair") &&
           resolve_export(dll, DestroyKey, "BCryptDestroyKey") &&
           resolve_export(dll, VerifySignature, "BCryptVerifySignature");
  }
};

// CNG's handles exist only once bcrypt.dll is loaded.
struct AlgorithmTraits {
  using Value = BCRYPT_ALG_HANDLE;
  static bool is_none(BCRYPT_ALG_HANDLE) { return false; }
  static bool close(BCRYPT_ALG_HANDLE handle) {
    return (*system32_api<Cng>())->CloseAlgorithmProvider(handle, 0) == STATUS_OK;
  }
};
struct KeyTraits {
  using Value = BCRYPT_KEY_HANDLE;
  static bool is_none(BCRYPT_KEY_HANDLE) { return false; }
  static bool close(BCRYPT_KEY_HANDLE handle) { return (*system32_api<Cng>())->DestroyKey(handle) == STATUS_OK; }
};
using Algorithm = OwnedHandle<AlgorithmTraits>;
using Key = OwnedHandle<KeyTraits>;

std::unexpected<SetupError> cng_failure(const char* call, NTSTATUS status) {
  const std::string code = "0x" + fixed_hex(static_cast<ULONG>(status), 8, HexLetters::Upper);
  return std::unexpected(SetupError::from_cause(std::string(call) + " failed with NTSTATUS " + code));
}

}  // namespace

Result<bool> verify_p256_sha256(std::span<const unsigned char, 64> public_point, std::span<const unsigned char> message,
                                std::span<const unsigned char, 64> signature) {
  const Cng& cng = *VESKO_TRY(system32_api<Cng>());

  Algorithm sha256;
  if (const NTSTATUS status = cng.OpenAlgorithmProvider(sha256.out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
      status != STATUS_OK) {
    return cng_failure("BCryptOpenAlgorithmProvider(SHA256)", status);
  }
  std::array<unsigned char, 32> digest{};
  // The manifest is at most 64 KiB: its length fits a ULONG.
  if (const NTSTATUS status = cng.Hash(sha256.get(), nullptr, 0, const_cast<PUCHAR>(message.data()),
                                       static_cast<ULONG>(message.size()), digest.data(), digest.size());
      status != STATUS_OK) {
    return cng_failure("BCryptHash", status);
  }

  Algorithm ecdsa;
  if (const NTSTATUS status = cng.OpenAlgorithmProvider(ecdsa.out(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
      status != STATUS_OK) {
    return cng_failure("BCryptOpenAlgorithmProvider(ECDSA_P256)", status);
  }
  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
  std::array<unsigned char, sizeof(BCRYPT_ECCKEY_BLOB) + 64> blob{};
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::copy(public_point.begin(), public_point.end(), blob.begin() + sizeof header);
  Key key;
  if (const NTSTATUS status = cng.ImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(), blob.data(),
                                                blob.size(), 0);
      status != STATUS_OK) {
    return cng_failure("BCryptImportKeyPair", status);
  }
  const NTSTATUS verdict = cng.VerifySignature(key.get(), nullptr, digest.data(), digest.size(),
                                               const_cast<PUCHAR>(signature.data()), signature.size(), 0);
  if (verdict == STATUS_OK) return true;
  if (verdict == STATUS_SIGNATURE_REFUSED) return false;
  return cng_failure("BCryptVerifySignature", verdict);
}

}  // namespace vesko::platform
