// The signature check on Windows: CNG. bcrypt.dll is loaded at run time from
// System32, like winhttp.dll: the exe imports only known system DLLs at load
// time, so nothing planted beside a downloaded installer is loaded in their
// place.

#include "platform/signature.h"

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
  HMODULE module = nullptr;
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
  decltype(&::BCryptHash) Hash = nullptr;
  decltype(&::BCryptImportKeyPair) ImportKeyPair = nullptr;
  decltype(&::BCryptDestroyKey) DestroyKey = nullptr;
  decltype(&::BCryptVerifySignature) VerifySignature = nullptr;
};

Result<const Cng*> load_cng() {
  static Cng api;
  static DWORD load_error = ERROR_SUCCESS;
  static bool tried = false;
  if (!tried) {
    tried = true;
    api.module = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (api.module == nullptr) {
      load_error = ::GetLastError();
    } else if (!(resolve_export(api.module, api.OpenAlgorithmProvider, "BCryptOpenAlgorithmProvider") &&
                 resolve_export(api.module, api.CloseAlgorithmProvider, "BCryptCloseAlgorithmProvider") &&
                 resolve_export(api.module, api.Hash, "BCryptHash") &&
                 resolve_export(api.module, api.ImportKeyPair, "BCryptImportKeyPair") &&
                 resolve_export(api.module, api.DestroyKey, "BCryptDestroyKey") &&
                 resolve_export(api.module, api.VerifySignature, "BCryptVerifySignature"))) {
      load_error = ::GetLastError();
      api.module = nullptr;
    }
  }
  if (api.module == nullptr) return std::unexpected(win32_error(load_error).context("loading bcrypt.dll"));
  return &api;
}

std::unexpected<SetupError> cng_failure(const char* call, NTSTATUS status) {
  std::string code = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) code += "0123456789ABCDEF"[(static_cast<ULONG>(status) >> shift) & 0xF];
  return std::unexpected(SetupError::from_cause(std::string(call) + " failed with NTSTATUS " + code));
}

// Owns one algorithm provider.
class Algorithm {
 public:
  explicit Algorithm(const Cng* api) : api_(api) {}
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (handle_ != nullptr) api_->CloseAlgorithmProvider(handle_, 0);
  }
  NTSTATUS open(const wchar_t* name) { return api_->OpenAlgorithmProvider(&handle_, name, nullptr, 0); }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  const Cng* api_;
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

Result<bool> verify_p256_sha256(std::span<const unsigned char, 64> public_point, std::span<const unsigned char> message,
                                std::span<const unsigned char, 64> signature) {
  auto api = load_cng();
  if (!api) return std::unexpected(std::move(api.error()));
  const Cng& cng = **api;

  Algorithm sha256(&cng);
  if (const NTSTATUS status = sha256.open(BCRYPT_SHA256_ALGORITHM); status != STATUS_OK) {
    return cng_failure("BCryptOpenAlgorithmProvider(SHA256)", status);
  }
  std::array<unsigned char, 32> digest{};
  // The manifest is at most 64 KiB: its length fits a ULONG.
  if (const NTSTATUS status = cng.Hash(sha256.get(), nullptr, 0, const_cast<PUCHAR>(message.data()),
                                       static_cast<ULONG>(message.size()), digest.data(), digest.size());
      status != STATUS_OK) {
    return cng_failure("BCryptHash", status);
  }

  Algorithm ecdsa(&cng);
  if (const NTSTATUS status = ecdsa.open(BCRYPT_ECDSA_P256_ALGORITHM); status != STATUS_OK) {
    return cng_failure("BCryptOpenAlgorithmProvider(ECDSA_P256)", status);
  }
  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
  std::array<unsigned char, sizeof(BCRYPT_ECCKEY_BLOB) + 64> blob{};
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::copy(public_point.begin(), public_point.end(), blob.begin() + sizeof header);
  BCRYPT_KEY_HANDLE key = nullptr;
  if (const NTSTATUS status = cng.ImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                                blob.size(), 0);
      status != STATUS_OK) {
    return cng_failure("BCryptImportKeyPair", status);
  }
  const NTSTATUS verdict = cng.VerifySignature(key, nullptr, digest.data(), digest.size(),
                                               const_cast<PUCHAR>(signature.data()), signature.size(), 0);
  cng.DestroyKey(key);
  if (verdict == STATUS_OK) return true;
  if (verdict == STATUS_SIGNATURE_REFUSED) return false;
  return cng_failure("BCryptVerifySignature", verdict);
}

}  // namespace vesko::platform
