// Authenticode on Windows: WinVerifyTrust's generic verify action on the
// file's own handle, without UI and without a revocation round-trip, then the
// signer certificate's subject from the trust provider's state. wintrust.dll
// and crypt32.dll are loaded at run time from System32, like winhttp.dll.

#include "platform/code_signature.h"

#include "base/distinguished_name.h"
#include "base/hex.h"
#include "platform/windows_support.h"

// clang-format off: wincrypt.h and wintrust.h need windows.h first.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <string>

namespace vesko::platform {
namespace {

struct WinTrust {
  static constexpr const wchar_t* DLL = L"wintrust.dll";
  decltype(&::WinVerifyTrust) VerifyTrust = nullptr;
  decltype(&::WTHelperProvDataFromStateData) ProviderData = nullptr;
  decltype(&::WTHelperGetProvSignerFromChain) Signer = nullptr;

  bool resolve(HMODULE dll) {
    return resolve_export(dll, VerifyTrust, "WinVerifyTrust") &&
           resolve_export(dll, ProviderData, "WTHelperProvDataFromStateData") &&
           resolve_export(dll, Signer, "WTHelperGetProvSignerFromChain");
  }
};

struct Crypt32 {
  static constexpr const wchar_t* DLL = L"crypt32.dll";
  decltype(&::CryptDecodeObjectEx) DecodeObject = nullptr;

  bool resolve(HMODULE dll) { return resolve_export(dll, DecodeObject, "CryptDecodeObjectEx"); }
};

// The subject of the certificate, decoded by the system into its
// attributes, rendered as on every other system.
std::string subject_of(const CERT_CONTEXT& certificate) {
  auto crypt32 = system32_api<Crypt32>();
  if (!crypt32) return {};
  CERT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  const CERT_NAME_BLOB& subject = certificate.pCertInfo->Subject;
  if (!(*crypt32)->DecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_UNICODE_NAME, subject.pbData,
                                subject.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
    return {};
  }
  DistinguishedName name;
  for (DWORD r = 0; r < info->cRDN; ++r) {
    auto& relative = name.emplace_back();
    for (DWORD a = 0; a < info->rgRDN[r].cRDNAttr; ++a) {
      const CERT_RDN_ATTR& attribute = info->rgRDN[r].rgRDNAttr[a];
      const bool text = attribute.dwValueType != CERT_RDN_ENCODED_BLOB &&
                        attribute.dwValueType != CERT_RDN_OCTET_STRING;
      std::string value(reinterpret_cast<const char*>(attribute.Value.pbData), attribute.Value.cbData);
      if (text) {
        std::wstring_view wide(reinterpret_cast<const wchar_t*>(attribute.Value.pbData),
                               attribute.Value.cbData / sizeof(wchar_t));
        // Some decoders count the string's terminator in cbData, others not;
        // a NUL inside the value stays (and shows as \00).
        if (!wide.empty() && wide.back() == L'\0') wide.remove_suffix(1);
        value = utf16_to_utf8(wide);
      }
      relative.push_back({attribute.pszObjId ? attribute.pszObjId : "", std::move(value), text});
    }
  }
  ::LocalFree(info);
  return distinguished_name_text(name);
}

CodeSignatureState state_of(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case ERROR_SUCCESS: return CodeSignatureState::Verified;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN: return CodeSignatureState::Unsigned;
    case TRUST_E_BAD_DIGEST: return CodeSignatureState::HashMismatch;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_UNTRUSTEDCA:
    case CERT_E_CHAINING:
    case CERT_E_EXPIRED:
    case CERT_E_REVOKED:
    case CERT_E_WRONG_USAGE:
    case TRUST_E_EXPLICIT_DISTRUST: return CodeSignatureState::UntrustedChain;
    default: return CodeSignatureState::BadSignature;
  }
}

std::string detail_of(LONG status) {
  const auto code = static_cast<DWORD>(status);
  const std::string number = "0x" + fixed_hex(code, 8, HexLetters::Upper);
  if (auto text = error_message_text(code)) return *text + " (" + number + ")";
  return "WinVerifyTrust " + number;
}

}  // namespace

Result<CodeSignature> read_code_signature(const std::filesystem::path& program, const CodeSignatureTrust& trust) {
  if (trust.ca_file) return fail("a CA file for the signature check is not taken on Windows");
  const WinTrust* wintrust = VESKO_TRY(system32_api<WinTrust>());
  // The check reads the file through this handle, which lets nobody write it
  // meanwhile.
  Handle file(::CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail_last_error();

  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = program.c_str();
  file_info.hFile = file.get();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // No window: WTD_UI_NONE already keeps every dialog away, and the
  // "no interactive user" handle makes Wine start a desktop process that
  // outlives a run killed meanwhile, holding its standard error open.
  const HWND no_window = nullptr;
  const LONG status = wintrust->VerifyTrust(no_window, &action, &data);

  CodeSignature found;
  found.state = state_of(status);
  if (found.state != CodeSignatureState::Verified && found.state != CodeSignatureState::Unsigned) {
    found.detail = found.state == CodeSignatureState::HashMismatch ? "the file changed after it was signed"
                                                                   : detail_of(status);
  }
  if (data.hWVTStateData != nullptr) {
    if (CRYPT_PROVIDER_DATA* provider = wintrust->ProviderData(data.hWVTStateData)) {
      const CRYPT_PROVIDER_SGNR* signer = wintrust->Signer(provider, 0, FALSE, 0);
      if (signer != nullptr && signer->csCertChain > 0 && signer->pasCertChain[0].pCert != nullptr) {
        found.subject = subject_of(*signer->pasCertChain[0].pCert);
      }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    wintrust->VerifyTrust(no_window, &action, &data);
  }
  // A signature whose signer cannot be named says nothing of its publisher.
  if (found.state == CodeSignatureState::Verified && found.subject.empty()) {
    found.state = CodeSignatureState::BadSignature;
    found.detail = "the signer's certificate cannot be read";
  }
  return found;
}

}  // namespace vesko::platform
