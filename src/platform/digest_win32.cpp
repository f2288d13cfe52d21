// SHA-256 on Windows: CNG, bcrypt.dll loaded at run time from System32. The
// algorithm is opened once: a block map's check hashes thousands of blocks.

#include "platform/digest.h"

#include "base/hex.h"
#include "platform/windows_support.h"

#include <bcrypt.h>

#include <string>

namespace vesko::platform {
namespace {

constexpr NTSTATUS STATUS_OK = 0;

struct CngHash {
  static constexpr const wchar_t* DLL = L"bcrypt.dll";
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
  decltype(&::BCryptHash) Hash = nullptr;

  bool resolve(HMODULE dll) {
    return resolve_export(dll, OpenAlgorithmProvider, "BCryptOpenAlgorithmProvider") &&
           resolve_export(dll, Hash, "BCryptHash");
  }
};

std::unexpected<SetupError> cng_failure(const char* call, NTSTATUS status) {
  const std::string code = "0x" + fixed_hex(static_cast<ULONG>(status), 8, HexLetters::Upper);
  return std::unexpected(SetupError::from_cause(std::string(call) + " failed with NTSTATUS " + code));
}

// Opened on first use and kept for the life of the process.
Result<BCRYPT_ALG_HANDLE> sha256_algorithm(const CngHash& cng) {
  static BCRYPT_ALG_HANDLE handle = nullptr;
  if (handle != nullptr) return handle;
  if (const NTSTATUS status = cng.OpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
      status != STATUS_OK) {
    handle = nullptr;
    return cng_failure("BCryptOpenAlgorithmProvider(SHA256)", status);
  }
  return handle;
}

}  // namespace

Result<Sha256Digest> sha256_of(std::span<const unsigned char> bytes) {
  const CngHash& cng = *VESKO_TRY(system32_api<CngHash>());
  const BCRYPT_ALG_HANDLE algorithm = VESKO_TRY(sha256_algorithm(cng));
  Sha256Digest digest{};
  // Callers hash a block or a block map: far below 4 GiB.
  if (const NTSTATUS status = cng.Hash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                                       static_cast<ULONG>(bytes.size()), digest.data(), digest.size());
      status != STATUS_OK) {
    return cng_failure("BCryptHash", status);
  }
  return digest;
}

}  // namespace vesko::platform
