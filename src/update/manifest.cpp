/*
 * Fetches the update channel's manifest and turns its JSON into an UpdateManifest, with or without
 * a signature check. Without release keys the response body is parsed as it arrives, and the
 * announced publisher and channel are dropped. With keys, the manifest and then its signature are
 * read into memory under a size limit, the signature is verified over those exact bytes, and
 * parsing comes last. A refused signature causes one more reading of both after a pause. Both
 * paths end in manifest_from, so the required members and the URL rule are the same for each.
 */
#include "update/manifest.h"

#include <algorithm>

#include "base/json_reader.h"
#include "net/update_url.h"
#include "platform/process.h"
#include "update/manifest_signature.h"
#include "update/request_failure.h"

namespace vesko {

namespace {

// A body that fails with `message` of `kind` as soon as more than `limit`
// bytes have arrived: what a channel sends beyond that is never kept.
class LimitedBody final : public ByteSource {
 public:
  // Keeps a reference to the body, which must outlive this wrapper; the callers here keep the
  // response or stream alive until reading is done.
  LimitedBody(ByteSource& body, std::size_t limit, std::string message, ErrorKind kind = ErrorKind::TooLarge)
      : body_(body), limit_(limit), message_(std::move(message)), kind_(kind) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    // Asking for one byte more than the limit allows tells a body of exactly
    // the limit from a longer one.
    const std::size_t room = limit_ - std::min(limit_, received_) + 1;
    // With a limit of 65536 and 65536 bytes received, room is 1: a read of 0 bytes then means the
    // body ended at the limit, while 1 more byte makes 65537 and fails. The min() above keeps the
    // unsigned subtraction from wrapping once the limit has been passed.
    const std::size_t n = VESKO_TRY(body_.read(buffer.first(std::min(buffer.size(), room))));
    received_ += n;
    if (received_ > limit_) return fail(message_, kind_);
    return n;
  }

 private:
  ByteSource& body_;
  std::size_t limit_;
  std::string message_;
  ErrorKind kind_;
  std::size_t received_ = 0;
};

// A missing member and one of another type give the same message.
Result<std::string> string_member(const JsonValue& document, const char* name) {
  if (const JsonValue* member = document.find(name); member != nullptr && member->is_string()) {
    return member->string();
  }
  return fail(std::string("the manifest has no ") + name);
}

// Takes the reader's result as it is, so a reading failure passes through unchanged. The order of
// the lookups decides which member is named when several are missing.
Result<UpdateManifest> manifest_from(Result<JsonValue> document) {
  if (!document) return std::unexpected(std::move(document.error()));
  UpdateManifest manifest;
  manifest.version = VESKO_TRY(string_member(*document, "version"));
  const std::string url = VESKO_TRY(string_member(*document, "url"));
  manifest.sha256 = VESKO_TRY(string_member(*document, "sha256"));
  // A URL that breaks the rule does not fail the manifest; the refusal is stored in it and comes
  // out of to_ask().
  manifest.url = ManifestUrl::of("the installer URL", url);
  // Members of another type vouch for nothing.
  for (auto [name, field] : {std::pair{"publisher", &manifest.publisher}, std::pair{"channel", &manifest.channel}}) {
    if (const JsonValue* member = document->find(name); member != nullptr && member->is_string()) {
      *field = member->string();
    }
  }
  manifest.blocks = block_map_link(*document);
  return manifest;
}

constexpr std::string_view SIGNATURE_CONTEXT = "reading the manifest's signature";

// The signature's text, read whole; a text longer than the manifest may be is
// no signature.
Result<std::string> fetch_signature_text(HttpClient& client, const Url& channel_url) {
  const HttpResponse response = VESKO_TRY(with_context(client.get(signature_url(channel_url), BodyLimit::WholeExchange),
                                                       std::string(SIGNATURE_CONTEXT)));
  // An oversized signature is reported as NotSigned, not TooLarge, which makes
  // read_signed_manifest treat it like a signature that failed and try again.
  LimitedBody body(*response.body, SIGNED_MANIFEST_LIMIT, std::string(NOT_SIGNED_TEXT), ErrorKind::NotSigned);
  auto text = read_all(body);
  // NotSigned is a verdict on the text and goes out without context; other errors come from
  // reading and are told as such.
  if (!text && text.error().kind() != ErrorKind::NotSigned) {
    return with_context(std::move(text), std::string(SIGNATURE_CONTEXT));
  }
  return text;
}

}  // namespace

ManifestUrl ManifestUrl::of(std::string_view what, std::string_view text) {
  return ManifestUrl{std::string(text), update_url(what, text)};
}

// The pointer refers into this ManifestUrl, so it is valid only while that object lives and is not
// reassigned.
Result<const Url*> ManifestUrl::to_ask() const {
  if (!parsed) return std::unexpected(parsed.error());
  return &*parsed;
}

std::optional<BlockMapLink> block_map_link(const JsonValue& document) {
  const JsonValue* blocks = document.find("blocks");
  if (blocks == nullptr || !blocks->is_object()) return std::nullopt;
  const JsonValue* url = blocks->find("url");
  const JsonValue* size = blocks->find("size");
  const JsonValue* sha256 = blocks->find("sha256");
  if (url == nullptr || !url->is_string() || sha256 == nullptr || !sha256->is_string() || size == nullptr ||
      !size->is_number()) {
    return std::nullopt;
  }
  const double bytes = size->number();
  // Written as a negated range so that NaN fails too. The range is tested before the cast because
  // converting a double that does not fit the integer type is undefined. Casting back finds
  // fractions: 1.5 becomes 1, and 1 differs from 1.5.
  if (!(bytes >= 1 && bytes <= static_cast<double>(BLOCK_MAP_SIZE_LIMIT)) ||
      bytes != static_cast<double>(static_cast<std::uint64_t>(bytes))) {
    return std::nullopt;
  }
  return BlockMapLink{ManifestUrl::of("the block map URL", url->string()), static_cast<std::uint64_t>(bytes),
                      sha256->string()};
}

Result<UpdateManifest> read_manifest(ByteSource& body) {
  LimitedBody limited(body, MANIFEST_LIMIT, "the manifest is larger than 1 MiB");
  return manifest_from(read_json(limited));
}

// Sets no size limit of its own; in fetch_manifest the text has already been held to
// SIGNED_MANIFEST_LIMIT.
Result<UpdateManifest> read_manifest_text(std::string_view text) { return manifest_from(read_json_text(text)); }

Result<UpdateManifest> fetch_manifest(HttpClient& client, const Url& channel_url, std::span<const UpdateKey> keys) {
  if (keys.empty()) {
    // The lambda gathers a failed request and a failed read into one result, so that
    // name_the_request below handles both.
    auto manifest = [&]() -> Result<UpdateManifest> {
      HttpResponse response = VESKO_TRY(with_context(client.get(channel_url, BodyLimit::WholeExchange),
                                                     "reading the update channel"));
      return read_manifest(*response.body);
    }();
    // Nobody vouches for an unsigned manifest's word.
    if (manifest) {
      manifest->publisher.reset();
      manifest->channel.reset();
    }
    return name_the_request(std::move(manifest), "reading the manifest", channel_url.text(), client.limits().exchange);
  }
  const SignedManifestRead read = VESKO_TRY(read_signed_manifest(client, channel_url, keys));
  // read_signed_manifest succeeds even when the signature was refused, so this separate check is
  // what keeps unverified text from being parsed.
  VESKO_TRY(read.verified);
  return read_manifest_text(read.text.manifest);
}

Result<SignedManifestText> fetch_signed_manifest_text(HttpClient& client, const Url& channel_url) {
  auto manifest = [&]() -> Result<std::string> {
    HttpResponse response = VESKO_TRY(with_context(client.get(channel_url, BodyLimit::WholeExchange),
                                                   "reading the update channel"));
    LimitedBody body(*response.body, SIGNED_MANIFEST_LIMIT, "the manifest is larger than 64 KiB");
    // The response ends here: done with that connection before the next request.
    return read_all(body);
  }();
  // A failed manifest request returns here, before the signature is asked for.
  SignedManifestText text{VESKO_TRY(name_the_request(std::move(manifest), "reading the manifest", channel_url.text(),
                                                     client.limits().exchange)),
                          {}};
  text.signature = VESKO_TRY(name_the_request(fetch_signature_text(client, channel_url),
                                              "reading the manifest's signature", signature_url(channel_url).text(),
                                              client.limits().exchange));
  return text;
}

Result<SignedManifestRead> read_signed_manifest(HttpClient& client, const Url& channel_url,
                                                std::span<const UpdateKey> keys) {
  const auto read_once = [&]() -> Result<SignedManifestRead> {
    SignedManifestText text = VESKO_TRY(fetch_signed_manifest_text(client, channel_url));
    // The verdict is stored beside the text instead of being returned as the error, so a caller
    // can still see what was read when the signature is refused.
    Status verified = verify_manifest_signature(text.manifest, text.signature, keys);
    return SignedManifestRead{std::move(text), std::move(verified)};
  };
  // A refusal can arrive in two ways: as the error of the whole reading, when the signature text
  // was too long, or as the stored verdict of a completed one.
  const auto signature_refused = [](const Result<SignedManifestRead>& read) {
    const SetupError* error = !read ? &read.error() : !read->verified ? &read->verified.error() : nullptr;
    return error != nullptr && error->kind() == ErrorKind::NotSigned;
  };
  Result<SignedManifestRead> read = read_once();
  // Success and failures of other kinds, such as a lost connection, return at once; only NotSigned
  // is worth the wait.
  if (!signature_refused(read)) return read;
  platform::sleep_for(SIGNATURE_RETRY_PAUSE);
  // Reads both again, since either may have been the old one, and returns the result whatever it
  // is, so there are at most two readings.
  return read_once();
}

// If UPDATE_KEYS is empty, this takes the unsigned path above.
Result<UpdateManifest> fetch_manifest(HttpClient& client, const Url& channel_url) {
  return fetch_manifest(client, channel_url, UPDATE_KEYS);
}

}  // namespace vesko
