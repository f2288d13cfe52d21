#include "release/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

void free_type_stack(STACK_OF(ASN1_TYPE) * stack) { sk_ASN1_TYPE_pop_free(stack, ASN1_TYPE_free); }
void free_cert_stack(STACK_OF(X509) * stack) { sk_X509_free(stack); }

std::uint32_t little_endian(std::span<const unsigned char> bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

// Where the fields the signature leaves out of the image's digest lie.
struct PeLayout {
  std::size_t checksum = 0;           // the optional header's CheckSum, 4 bytes
  std::size_t certificate_entry = 0;  // the certificate table's directory entry, 8 bytes
  std::size_t table = 0;              // the certificate table itself
  std::size_t table_size = 0;
};

std::optional<PeLayout> pe_layout(std::span<const unsigned char> file) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return std::nullopt;
  const std::size_t pe = little_endian(file, 0x3C, 4);
  if (pe > file.size() || file.size() - pe < 24 + 2) return std::nullopt;
  if (file[pe] != 'P' || file[pe + 1] != 'E' || file[pe + 2] != 0 || file[pe + 3] != 0) return std::nullopt;
  const std::size_t optional = pe + 24;
  std::size_t directories = 0;
  switch (little_endian(file, optional, 2)) {
    case 0x10B: directories = optional + 96; break;
    case 0x20B: directories = optional + 112; break;
    default: return std::nullopt;
  }
  constexpr std::size_t CERTIFICATE_TABLE = 4;
  PeLayout layout;
  layout.checksum = optional + 64;
  layout.certificate_entry = directories + 8 * CERTIFICATE_TABLE;
  if (file.size() < layout.certificate_entry + 8 || little_endian(file, directories - 4, 4) <= CERTIFICATE_TABLE) {
    return std::nullopt;
  }
  layout.table = little_endian(file, layout.certificate_entry, 4);
  layout.table_size = little_endian(file, layout.certificate_entry + 4, 4);
  return layout;
}

// The image's digest as Authenticode takes it: every byte of the file but
// the checksum, the certificate table's directory entry and the table.
std::optional<std::vector<unsigned char>> image_digest(std::span<const unsigned char> file, const PeLayout& layout,
                                                       const EVP_MD* md) {
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::nullopt;
  const std::size_t table_end = layout.table + layout.table_size;
  const std::pair<std::size_t, std::size_t> pieces[] = {{0, layout.checksum},
                                                        {layout.checksum + 4, layout.certificate_entry},
                                                        {layout.certificate_entry + 8, layout.table},
                                                        {table_end, file.size()}};
  for (const auto& [begin, end] : pieces) {
    if (begin < end && EVP_DigestUpdate(context.get(), file.data() + begin, end - begin) != 1) return std::nullopt;
  }
  std::vector<unsigned char> digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) return std::nullopt;
  digest.resize(size);
  return digest;
}

std::string subject_of(X509* certificate) {
  Owned<BIO, BIO_free_all> out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) return "?";
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// SpcIndirectDataContent, which OpenSSL has no name for.
constexpr std::string_view SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4";

std::string oid_text(const ASN1_OBJECT* object) {
  std::array<char, 128> text{};
  const int length = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return {};
  return std::string(text.data(), static_cast<std::size_t>(length));
}

Authenticode refused(Authenticode found, AuthenticodeState state, std::string detail) {
  found.state = state;
  found.detail = std::move(detail);
  return found;
}

std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  std::string reason = code != 0 && ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "";
  ERR_clear_error();
  return reason;
}

Authenticode verify_signed(std::span<const unsigned char> file, const PeLayout& layout,
                           const AuthenticodeTrust& trust) {
  Authenticode found;
  // WIN_CERTIFICATE: dwLength, wRevision, wCertificateType (2: PKCS#7
  // SignedData), then the DER.
  const std::span<const unsigned char> table = file.subspan(layout.table, layout.table_size);
  if (table.size() < 8 || little_endian(table, 6, 2) != 2) {
    return refused(found, AuthenticodeState::BadSignature, "the certificate table holds no PKCS#7 signature");
  }
  const std::size_t length = std::min<std::size_t>(little_endian(table, 0, 4), table.size());
  const unsigned char* der = table.data() + 8;
  Owned<PKCS7, PKCS7_free> p7(d2i_PKCS7(nullptr, &der, static_cast<long>(length > 8 ? length - 8 : 0)));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign->contents ||
      oid_text(p7->d.sign->contents->type) != SPC_INDIRECT_DATA || !p7->d.sign->contents->d.other ||
      p7->d.sign->contents->d.other->type != V_ASN1_SEQUENCE) {
    ERR_clear_error();
    return refused(found, AuthenticodeState::BadSignature, "the signature is not Authenticode's PKCS#7 SignedData");
  }
  // SpcIndirectDataContent: SEQUENCE { SpcAttributeTypeAndOptionalValue, DigestInfo }.
  const ASN1_STRING* content = p7->d.sign->contents->d.other->value.sequence;
  const unsigned char* content_der = content->data;
  Owned<STACK_OF(ASN1_TYPE), free_type_stack> fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &content_der, content->length));
  const ASN1_TYPE* digest_field = fields && sk_ASN1_TYPE_num(fields.get()) == 2 ? sk_ASN1_TYPE_value(fields.get(), 1)
                                                                                : nullptr;
  Owned<X509_SIG, X509_SIG_free> digest_info;
  if (digest_field && digest_field->type == V_ASN1_SEQUENCE) {
    const unsigned char* at = digest_field->value.sequence->data;
    digest_info.reset(d2i_X509_SIG(nullptr, &at, digest_field->value.sequence->length));
  }
  if (!digest_info) {
    ERR_clear_error();
    return refused(found, AuthenticodeState::BadSignature, "the signed content holds no image digest");
  }
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* signed_digest = nullptr;
  X509_SIG_get0(digest_info.get(), &algorithm, &signed_digest);
  const ASN1_OBJECT* algorithm_object = nullptr;
  X509_ALGOR_get0(&algorithm_object, nullptr, nullptr, algorithm);
  const EVP_MD* md = EVP_get_digestbyobj(algorithm_object);
  if (!md) return refused(found, AuthenticodeState::BadSignature, "the image digest's algorithm is unknown");

  // The signer, as the signature names it.
  Owned<STACK_OF(X509), free_cert_stack> signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) != 1) {
    ERR_clear_error();
    return refused(found, AuthenticodeState::BadSignature, "the signer's certificate is not in the signature");
  }
  X509* signer = sk_X509_value(signers.get(), 0);
  found.subject = subject_of(signer);
  unsigned char* key_der = nullptr;
  const int key_size = i2d_PUBKEY(X509_get0_pubkey(signer), &key_der);
  if (key_size > 0) found.signer_key.assign(key_der, key_der + key_size);
  OPENSSL_free(key_der);

  const auto computed = image_digest(file, layout, md);
  if (!computed || static_cast<std::size_t>(ASN1_STRING_length(signed_digest)) != computed->size() ||
      !std::equal(computed->begin(), computed->end(), ASN1_STRING_get0_data(signed_digest))) {
    return refused(found, AuthenticodeState::HashMismatch, "the file changed after it was signed");
  }

  // The signed attributes' digest is of the content's bytes inside its
  // SEQUENCE's tag and length.
  long inner_length = 0;
  int tag = 0;
  int tag_class = 0;
  const unsigned char* inner = content->data;
  if (ASN1_get_object(&inner, &inner_length, &tag, &tag_class, content->length) & 0x80) {
    ERR_clear_error();
    return refused(found, AuthenticodeState::BadSignature, "the signed content is not DER");
  }
  Owned<BIO, BIO_free_all> signed_bytes(BIO_new_mem_buf(inner, static_cast<int>(inner_length)));
  Owned<X509_STORE, X509_STORE_free> none(X509_STORE_new());
  if (!signed_bytes || !none ||
      PKCS7_verify(p7.get(), nullptr, none.get(), signed_bytes.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    return refused(found, AuthenticodeState::BadSignature, openssl_reason());
  }

  // The chain, from the signer up to a trusted CA, through the certificates
  // the signature carries.
  Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1 ||
      (trust.ca_file && X509_STORE_load_file(store.get(), platform::path_text(*trust.ca_file).c_str()) != 1)) {
    return refused(found, AuthenticodeState::UntrustedChain, "the CA certificates cannot be read");
  }
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  Owned<X509_STORE_CTX, X509_STORE_CTX_free> chain(X509_STORE_CTX_new());
  if (!chain || X509_STORE_CTX_init(chain.get(), store.get(), signer, p7->d.sign->cert) != 1) {
    return refused(found, AuthenticodeState::UntrustedChain, openssl_reason());
  }
  if (X509_verify_cert(chain.get()) != 1) {
    ERR_clear_error();
    return refused(found, AuthenticodeState::UntrustedChain,
                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(chain.get())));
  }
  found.state = AuthenticodeState::Verified;
  return found;
}

}  // namespace

std::string Authenticode::describe() const {
  switch (state) {
    case AuthenticodeState::Unsigned: return "unsigned";
    case AuthenticodeState::Verified: return "signed by " + subject + ", verified";
    case AuthenticodeState::HashMismatch: return "signed by " + subject + ", hash mismatch (" + detail + ")";
    case AuthenticodeState::BadSignature:
      return (subject.empty() ? std::string("signed") : "signed by " + subject) + ", bad signature (" + detail + ")";
    case AuthenticodeState::UntrustedChain: return "signed by " + subject + ", untrusted chain (" + detail + ")";
  }
  return "unsigned";
}

Result<Authenticode> verify_authenticode(const std::filesystem::path& program, const AuthenticodeTrust& trust) {
  if (trust.ca_file && platform::file_kind(*trust.ca_file) != platform::FileKind::File) {
    return fail("cannot read the CA file " + platform::path_text(*trust.ca_file));
  }
  const ByteBuffer bytes = VESKO_TRY(with_context(platform::read_file(program), platform::path_text(program)));
  const std::span<const unsigned char> file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const auto layout = pe_layout(file);
  if (!layout || layout->table_size == 0) return Authenticode{};
  if (layout->table > file.size() || layout->table_size > file.size() - layout->table ||
      layout->table < layout->certificate_entry + 8) {
    Authenticode found;
    return refused(found, AuthenticodeState::BadSignature, "the certificate table lies outside the file");
  }
  return verify_signed(file, *layout, trust);
}

}  // namespace vesko
