// Authenticode on POSIX, by OpenSSL: the image's digest recomputed as the
// file streams past and compared with the signed one, the PKCS#7 signature
// checked, and the signer's chain checked against the system's CA store (or
// SSL_CERT_FILE / SSL_CERT_DIR, as OpenSSL reads them) and the CA file of
// the run.

#include "platform/code_signature.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "base/distinguished_name.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko::platform {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter without state. Free has to return void:
// BIO_free, which returns int, would not fit, while BIO_free_all does.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

// The two stacks differ in what they own. This one came from a decoder that allocated every
// element, so the elements go with it.
void free_type_stack(STACK_OF(ASN1_TYPE) * stack) { sk_ASN1_TYPE_pop_free(stack, ASN1_TYPE_free); }
// Frees the stack but not its certificates: PKCS7_get0_signers lends them, and they still belong
// to the PKCS7. Popping them free here would release them twice.
void free_cert_stack(STACK_OF(X509) * stack) { sk_X509_free(stack); }

// The headers are looked for in the file's first bytes; a program whose PE
// header lies further in is none that a linker writes.
constexpr std::size_t HEAD_LIMIT = 64 * 1024;
// No real signature comes near this; a table that says it is larger is
// refused rather than read into memory.
constexpr std::size_t TABLE_LIMIT = 16 * 1024 * 1024;

// Checks no bounds, so the caller must know that at + size lies within bytes; size may be 4 at
// most, the width of the result. The loop starts at the last byte: 0B 02 gives 0x02, then 0x020B.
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

// Walks from the DOS header to the PE header and on to the optional header, checking each range
// against head before reading it. Anything that does not fit gives nullopt, which the caller
// reports as Unsigned.
std::optional<PeLayout> pe_layout(std::span<const unsigned char> head) {
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
  const std::size_t pe = little_endian(head, 0x3C, 4);
  // Subtracting only after the first test keeps the unsigned difference from wrapping. The 24
  // bytes are the PE signature and the COFF header, the 2 more the magic read below.
  if (pe > head.size() || head.size() - pe < 24 + 2) return std::nullopt;
  if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0) return std::nullopt;
  const std::size_t optional = pe + 24;
  std::size_t directories = 0;
  // PE32 and PE32+ have fixed parts of different length before the data directories. With a PE
  // header at 128 the optional header starts at 152, so a PE32+ file has its directories at 264,
  // its checksum at 216 and its certificate entry at 296.
  switch (little_endian(head, optional, 2)) {
    case 0x10B: directories = optional + 96; break;
    case 0x20B: directories = optional + 112; break;
    default: return std::nullopt;
  }
  constexpr std::size_t CERTIFICATE_TABLE = 4;
  PeLayout layout;
  layout.checksum = optional + 64;
  layout.certificate_entry = directories + 8 * CERTIFICATE_TABLE;
  // The 4 bytes before the directories count how many there are. Entry 4 exists only if that count
  // is 5 or more; with fewer, those bytes belong to something else. The size test comes first
  // because it also covers the read of the count.
  if (head.size() < layout.certificate_entry + 8 || little_endian(head, directories - 4, 4) <= CERTIFICATE_TABLE) {
    return std::nullopt;
  }
  // Unlike the other directories, this one holds a file offset and not a virtual address, so it
  // can be used to seek. Neither value has been held against the file's size yet;
  // read_code_signature does that.
  layout.table = little_endian(head, layout.certificate_entry, 4);
  layout.table_size = little_endian(head, layout.certificate_entry + 4, 4);
  return layout;
}

// The program's bytes, read a range at a time.
class ProgramFile {
 public:
  static Result<ProgramFile> open(const std::filesystem::path& path) {
    ProgramFile file;
    file.path_ = path;
    // Cleared so that failure() reports an error of this call and not one left by an earlier one.
    errno = 0;
    file.in_.open(path, std::ios::binary | std::ios::ate);
    if (!file.in_) return file.failure();
    // Opening with ate has put the position at the end, so tellg gives the size.
    file.size_ = static_cast<std::uint64_t>(file.in_.tellg());
    return file;
  }
  std::uint64_t size() const { return size_; }
  // All or nothing: fewer than count bytes is a failure, so callers must clamp count to the file's
  // size beforehand.
  Result<std::vector<unsigned char>> read(std::uint64_t at, std::size_t count) {
    std::vector<unsigned char> bytes(count);
    errno = 0;
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in_.gcount()) != count) return failure();
    return bytes;
  }
  // Feeds [begin, end) to the digest.
  Status digest(EVP_MD_CTX* context, std::uint64_t begin, std::uint64_t end) {
    std::vector<char> buffer(1024 * 1024);
    errno = 0;
    // One seek is enough, since the reads that follow run on from each other. The 1 MiB buffer
    // keeps memory use the same for a program of any size.
    in_.seekg(static_cast<std::streamoff>(begin));
    while (begin < end) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - begin));
      in_.read(buffer.data(), static_cast<std::streamsize>(count));
      if (static_cast<std::size_t>(in_.gcount()) != count) return failure();
      if (EVP_DigestUpdate(context, buffer.data(), count) != 1) return fail("OpenSSL cannot compute a digest");
      begin += count;
    }
    return {};
  }

 private:
  // Reaching the end early sets no errno, so a short read is reported as EIO. The stream's error
  // flags are cleared after errno has been saved, or later reads would fail as well.
  std::unexpected<SetupError> failure() {
    const int code = errno != 0 ? errno : EIO;
    in_.clear();
    return fail(path_text(path_) + ": " + std::generic_category().message(code));
  }
  std::filesystem::path path_;
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// The image's digest as Authenticode takes it: every byte of the file but
// the checksum, the certificate table's directory entry and the table.
Result<std::optional<std::vector<unsigned char>>> image_digest(ProgramFile& file, const PeLayout& layout,
                                                               const EVP_MD* md) {
  // A file that cannot be read comes back as an error, while a digest that cannot be set up or
  // finished comes back as nullopt.
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::nullopt;
  // Widened before adding: both values can be close to 4 GiB, and their sum would wrap where
  // size_t has 32 bits.
  const std::uint64_t table_end = std::uint64_t{layout.table} + layout.table_size;
  // The gaps between the pieces are the bytes left out. With the checksum at 216 and the entry at
  // 296 they are 0 to 216, 220 to 296, 304 to the table, and the table's end to the file's end.
  // Bytes after the table therefore count too.
  const std::pair<std::uint64_t, std::uint64_t> pieces[] = {{0, layout.checksum},
                                                            {layout.checksum + 4, layout.certificate_entry},
                                                            {layout.certificate_entry + 8, layout.table},
                                                            {table_end, file.size()}};
  for (const auto& [begin, end] : pieces) {
    // An empty piece is skipped, as the last one is when the table ends the file.
    if (begin < end) VESKO_TRY(file.digest(context.get(), begin, end));
  }
  std::vector<unsigned char> digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) return std::nullopt;
  digest.resize(size);
  return digest;
}

// Gives the dotted number rather than OpenSSL's name for it, so the text does not depend on which
// names the library knows. OBJ_obj2txt returns the full length needed, so a length that reaches
// the buffer's size means the text was cut, and the result is empty.
std::string oid_text(const ASN1_OBJECT* object) {
  std::array<char, 128> text{};
  const int length = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return {};
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// OpenSSL keeps the name as a flat list whose entries carry the number of their relative name.
// Entries in sets 0, 1, 1, 2 become three parts, the middle one with two attributes.
std::string subject_of(X509* certificate) {
  const X509_NAME* name = X509_get_subject_name(certificate);
  DistinguishedName parts;
  int relative = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (X509_NAME_ENTRY_set(entry) != relative || parts.empty()) {
      parts.emplace_back();
      relative = X509_NAME_ENTRY_set(entry);
    }
    NameAttribute attribute{oid_text(X509_NAME_ENTRY_get_object(entry)), {}, true};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length >= 0) {
      attribute.value.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
      OPENSSL_free(utf8);
    } else {
      // A value that cannot be converted is kept as raw bytes and marked as no text. The failed
      // conversion leaves an error in OpenSSL's queue, which openssl_reason could otherwise report
      // for a later step.
      ERR_clear_error();
      attribute.is_text = false;
      attribute.value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                             static_cast<std::size_t>(ASN1_STRING_length(data)));
    }
    parts.back().push_back(std::move(attribute));
  }
  return distinguished_name_text(parts);
}

// SpcIndirectDataContent, which OpenSSL has no name for.
constexpr std::string_view SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4";

// Works on a copy of what was found so far, so a refusal after the signer is known still carries
// its subject and key.
CodeSignature refused(CodeSignature found, CodeSignatureState state, std::string detail) {
  found.state = state;
  found.detail = std::move(detail);
  return found;
}

// Takes the most recent queued error and empties the queue, so the next call cannot see it again.
// The text is empty when nothing was queued.
std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  std::string reason = code != 0 && ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "";
  ERR_clear_error();
  return reason;
}

// Three links are checked in turn: the file against the signed digest, the signed content against
// the signer's key, and the signer against a CA. The first that fails decides the state. OpenSSL's
// failures become a state; an unreadable file is an error.
Result<CodeSignature> verify_signed(ProgramFile& file, const PeLayout& layout, std::span<const unsigned char> table,
                                    const CodeSignatureTrust& trust) {
  CodeSignature found;
  // WIN_CERTIFICATE: dwLength, wRevision, wCertificateType (2: PKCS#7
  // SignedData), then the DER.
  if (table.size() < 8 || little_endian(table, 6, 2) != 2) {
    return refused(found, CodeSignatureState::BadSignature, "the certificate table holds no PKCS#7 signature");
  }
  // dwLength counts its own 8-byte header and is capped at the bytes really read. In a table of
  // 2048 bytes, a declared 4096 becomes 2048 and leaves 2040 for the DER. A length of 8 or less
  // leaves none, and decoding fails below.
  const std::size_t length = std::min<std::size_t>(little_endian(table, 0, 4), table.size());
  const unsigned char* der = table.data() + 8;
  Owned<PKCS7, PKCS7_free> p7(d2i_PKCS7(nullptr, &der, static_cast<long>(length > 8 ? length - 8 : 0)));
  // The order matters: each test makes the next pointer valid to follow. d.other is the union
  // member for content types OpenSSL does not know, and its value may be read as a sequence only
  // once its type says so.
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign->contents ||
      oid_text(p7->d.sign->contents->type) != SPC_INDIRECT_DATA || !p7->d.sign->contents->d.other ||
      p7->d.sign->contents->d.other->type != V_ASN1_SEQUENCE) {
    ERR_clear_error();
    return refused(found, CodeSignatureState::BadSignature, "the signature is not Authenticode's PKCS#7 SignedData");
  }
  // SpcIndirectDataContent: SEQUENCE { SpcAttributeTypeAndOptionalValue, DigestInfo }.
  const ASN1_STRING* content = p7->d.sign->contents->d.other->value.sequence;
  // The decoders advance the pointer they are given, so they get a copy and content->data stays
  // usable for the signature check further down.
  const unsigned char* content_der = content->data;
  Owned<STACK_OF(ASN1_TYPE), free_type_stack> fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &content_der, content->length));
  const ASN1_TYPE* digest_field = fields && sk_ASN1_TYPE_num(fields.get()) == 2 ? sk_ASN1_TYPE_value(fields.get(), 1)
                                                                                : nullptr;
  Owned<X509_SIG, X509_SIG_free> digest_info;
  if (digest_field && digest_field->type == V_ASN1_SEQUENCE) {
    const unsigned char* at = digest_field->value.sequence->data;
    // X509_SIG has the shape of DigestInfo, an algorithm followed by an octet string, so its
    // decoder serves here.
    digest_info.reset(d2i_X509_SIG(nullptr, &at, digest_field->value.sequence->length));
  }
  if (!digest_info) {
    ERR_clear_error();
    return refused(found, CodeSignatureState::BadSignature, "the signed content holds no image digest");
  }
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* signed_digest = nullptr;
  // The algorithm and the digest are borrowed from digest_info, which must outlive them.
  X509_SIG_get0(digest_info.get(), &algorithm, &signed_digest);
  const ASN1_OBJECT* algorithm_object = nullptr;
  X509_ALGOR_get0(&algorithm_object, nullptr, nullptr, algorithm);
  const EVP_MD* md = EVP_get_digestbyobj(algorithm_object);
  if (!md) return refused(found, CodeSignatureState::BadSignature, "the image digest's algorithm is unknown");

  // The signer, as the signature names it.
  Owned<STACK_OF(X509), free_cert_stack> signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  // Exactly one signer is accepted, so the subject and key reported are those of the certificate
  // checked below.
  if (!signers || sk_X509_num(signers.get()) != 1) {
    ERR_clear_error();
    return refused(found, CodeSignatureState::BadSignature, "the signer's certificate is not in the signature");
  }
  X509* signer = sk_X509_value(signers.get(), 0);
  found.subject = subject_of(signer);
  unsigned char* key_der = nullptr;
  // With a null key_der OpenSSL allocates the buffer itself, hence the free after the copy. If
  // encoding fails, signer_key stays empty and the check goes on.
  const int key_size = i2d_PUBKEY(X509_get0_pubkey(signer), &key_der);
  if (key_size > 0) found.signer_key.assign(key_der, key_der + key_size);
  OPENSSL_free(key_der);

  const auto computed = VESKO_TRY(image_digest(file, layout, md));
  // The lengths are compared first, since std::equal reads as many signed bytes as were computed.
  if (!computed || static_cast<std::size_t>(ASN1_STRING_length(signed_digest)) != computed->size() ||
      !std::equal(computed->begin(), computed->end(), ASN1_STRING_get0_data(signed_digest))) {
    return refused(found, CodeSignatureState::HashMismatch, "the file changed after it was signed");
  }

  // The signed attributes' digest is of the content's bytes inside its
  // SEQUENCE's tag and length.
  long inner_length = 0;
  int tag = 0;
  int tag_class = 0;
  const unsigned char* inner = content->data;
  // Moves inner past the tag and length and sets inner_length to what follows; bit 0x80 in the
  // result marks an error. For content starting 30 4C, inner moves on by 2 and the length is 76.
  if (ASN1_get_object(&inner, &inner_length, &tag, &tag_class, content->length) & 0x80) {
    ERR_clear_error();
    return refused(found, CodeSignatureState::BadSignature, "the signed content is not DER");
  }
  Owned<BIO, BIO_free_all> signed_bytes(BIO_new_mem_buf(inner, static_cast<int>(inner_length)));
  Owned<X509_STORE, X509_STORE_free> none(X509_STORE_new());
  // PKCS7_NOVERIFY leaves the certificate chain out of this step, so the empty store is enough,
  // and a broken signature and an untrusted chain end in different states. PKCS7_BINARY keeps the
  // bytes from being treated as text.
  if (!signed_bytes || !none ||
      PKCS7_verify(p7.get(), nullptr, none.get(), signed_bytes.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    return refused(found, CodeSignatureState::BadSignature, openssl_reason());
  }

  // The chain, from the signer up to a trusted CA, through the certificates
  // the signature carries.
  Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  // The run's CA file adds to the default paths and does not replace them.
  if (!store || X509_STORE_set_default_paths(store.get()) != 1 ||
      (trust.ca_file && X509_STORE_load_file(store.get(), path_text(*trust.ca_file).c_str()) != 1)) {
    ERR_clear_error();
    return refused(found, CodeSignatureState::UntrustedChain, "the CA certificates cannot be read");
  }
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  Owned<X509_STORE_CTX, X509_STORE_CTX_free> chain(X509_STORE_CTX_new());
  // The certificates carried in the signature are passed as untrusted ones: they can link the
  // signer to a CA, but only the store supplies the trusted end.
  if (!chain || X509_STORE_CTX_init(chain.get(), store.get(), signer, p7->d.sign->cert) != 1) {
    return refused(found, CodeSignatureState::UntrustedChain, openssl_reason());
  }
  if (X509_verify_cert(chain.get()) != 1) {
    // Empties only the error queue; the reason shown comes from the chain's own context and is
    // still there.
    ERR_clear_error();
    return refused(found, CodeSignatureState::UntrustedChain,
                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(chain.get())));
  }
  found.state = CodeSignatureState::Verified;
  return found;
}

}  // namespace

Result<CodeSignature> read_code_signature(const std::filesystem::path& program, const CodeSignatureTrust& trust) {
  // Tested before the program is opened, so a missing CA file is an error of the call and not a
  // verdict on the program.
  if (trust.ca_file && file_kind(*trust.ca_file) != FileKind::File) {
    return fail("cannot read the CA file " + path_text(*trust.ca_file));
  }
  ProgramFile file = VESKO_TRY(ProgramFile::open(program));
  // Clamped to the file's size because read() fails on a short count. An empty file gives an empty
  // head and ends as Unsigned.
  const std::vector<unsigned char> head = VESKO_TRY(
      file.read(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), HEAD_LIMIT))));
  const auto layout = pe_layout(head);
  if (!layout || layout->table_size == 0) return CodeSignature{};
  // The offset is tested first so that the subtraction cannot wrap. The table must also start
  // after its own directory entry, which keeps the pieces in image_digest in order and apart.
  if (layout->table > file.size() || layout->table_size > file.size() - layout->table ||
      layout->table < layout->certificate_entry + 8) {
    return refused(CodeSignature{}, CodeSignatureState::BadSignature, "the certificate table lies outside the file");
  }
  // Comes before the read, which allocates the whole table at once.
  if (layout->table_size > TABLE_LIMIT) {
    return refused(CodeSignature{}, CodeSignatureState::BadSignature, "the certificate table is too large");
  }
  const std::vector<unsigned char> table = VESKO_TRY(file.read(layout->table, layout->table_size));
  return verify_signed(file, *layout, table, trust);
}

}  // namespace vesko::platform
