/*
 * Checks how a manifest is read from JSON, how installer digests are compared and how the manifest
 * and its signature are fetched. The reading tests pass text through parse() and compare the
 * result or the exact error. The fetching tests start a loopback server whose serve() picks a
 * reply by path alone, so the path a test asks for decides what goes wrong. They then compare the
 * error text and, where it matters, the error kind and the requests the server saw.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "test_support/error_text.h"
#include "test_support/loopback_server.h"
#include "test_support/parsed_url.h"
#include "test_support/release_key_vectors.h"
#include "update/channel.h"
#include "update/new_installer.h"

namespace vesko {
namespace {

using test_support::url_of;

// The label is what an error about this URL starts with, as in "the installer URL must be https".
ManifestUrl installer_url(std::string_view text) { return ManifestUrl::of("the installer URL", text); }

// read_manifest reads from a source of bytes, not from a string, so the text is wrapped in one
// that lives for this call.
Result<UpdateManifest> parse(std::string_view text) {
  TextSource body(text);
  return read_manifest(body);
}

// The space before the version and the one after the digest must survive: reading neither trims
// nor checks them. With no "blocks" member the block map link stays empty.
TEST(ReadManifest, TakesTheThreeStringsUnchangedAndIgnoresTheRest) {
  auto manifest = parse(
      R"({"extra": {"a": [1]}, "version": " 0.2.0-rc1", "url": "https://downloads.vesko.invalid/x.exe",
                            "sha256": "ABC ", "notes": null})");
  ASSERT_TRUE(manifest) << manifest.error().render();
  EXPECT_EQ(*manifest,
            (UpdateManifest{" 0.2.0-rc1", installer_url("https://downloads.vesko.invalid/x.exe"), "ABC ", {}}));
}

// A block map link is optional, so a bad one is dropped while the manifest still reads. The
// largest size taken is 3145728, which is 3 * 1024 * 1024; one more, zero, a fraction or a string
// of digits gives no link.
TEST(ReadManifest, TakesABlockMapLinkOnlyOfItsWholeForm) {
  // Left open on purpose: each case adds its value for "blocks" and the loop adds the closing
  // brace.
  const std::string head = R"({"version": "1", "url": "u", "sha256": "s", "blocks": )";
  const BlockMapLink good{ManifestUrl::of("the block map URL", "https://x.invalid/a.exe.blocks"), 4120, "ab"};
  const struct {
    std::string blocks;
    std::optional<BlockMapLink> expected;
  } cases[] = {
      {R"({"url": "https://x.invalid/a.exe.blocks", "size": 4120, "sha256": "ab", "more": 1})", good},
      {R"({"url": "https://x.invalid/a.exe.blocks", "size": 3145728, "sha256": "ab"})",
       BlockMapLink{good.url, 3145728, "ab"}},
      {R"({"url": "https://x.invalid/a.exe.blocks", "size": 3145729, "sha256": "ab"})", std::nullopt},
      {R"({"url": "https://x.invalid/a.exe.blocks", "size": 0, "sha256": "ab"})", std::nullopt},
      {R"({"url": "https://x.invalid/a.exe.blocks", "size": 12.5, "sha256": "ab"})", std::nullopt},
      {R"({"url": "https://x.invalid/a.exe.blocks", "size": "4120", "sha256": "ab"})", std::nullopt},
      {R"({"size": 4120, "sha256": "ab"})", std::nullopt},
      {R"({"url": "https://x.invalid/a.exe.blocks", "size": 4120})", std::nullopt},
      {R"("https://x.invalid/a.exe.blocks")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto manifest = parse(head + c.blocks + "}");
    ASSERT_TRUE(manifest) << c.blocks << ": " << manifest.error().render();
    EXPECT_EQ(manifest->blocks, c.expected) << c.blocks;
  }
}

// The manifest's URLs are held to the update URL rule as it is read; a
// refusal is kept for when the URL is asked for, the text as written.
TEST(ReadManifest, HoldsItsUrlsToTheRuleAndKeepsTheirText) {
  // The installer's plain http URL breaks the rule and the block map's https URL keeps it, so one
  // manifest shows both outcomes.
  auto manifest = parse(
      R"({"version": "1", "url": "http://h.invalid/x.exe", "sha256": "s",
          "blocks": {"url": "https://h.invalid/x.exe.blocks", "size": 1, "sha256": "ab"}})");
  ASSERT_TRUE(manifest) << manifest.error().render();
  // Reading succeeded in spite of the refused URL; the refusal comes out only in to_ask().
  EXPECT_EQ(manifest->url.text, "http://h.invalid/x.exe");
  EXPECT_EQ(test_support::error_of(manifest->url.to_ask()), "the installer URL must be https: http://h.invalid/x.exe");
  ASSERT_TRUE(manifest->blocks);
  auto map_url = manifest->blocks->url.to_ask();
  ASSERT_TRUE(map_url) << map_url.error().render();
  EXPECT_EQ((*map_url)->host(), "h.invalid");
}

// The members are looked for in the order version, url, sha256, with their exact case, and the
// first one missing or not a string is named. JSON that is valid but no object therefore has no
// version. Text after the closing brace is an error too: the object takes 43 characters, so the
// stray comma stands at column 44.
TEST(ReadManifest, NamesTheFirstMissingOrNonStringMember) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"version": 2, "url": "u", "sha256": "s"})", "the manifest has no version"},
      {R"(["version", "url", "sha256"])", "the manifest has no version"},
      {R"("0.2.0")", "the manifest has no version"},
      {R"({})", "the manifest has no version"},
      {R"({"version": "1", "sha256": "s"})", "the manifest has no url"},
      {R"({"version": "1", "url": {}, "sha256": "s"})", "the manifest has no url"},
      {R"({"version": "1", "url": "u"})", "the manifest has no sha256"},
      {R"({"version": "1", "url": "u", "sha256": false})", "the manifest has no sha256"},
      {R"({"Version": "1", "url": "u", "sha256": "s"})", "the manifest has no version"},
      {"", "Failed to read JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"version": "1", "url": "u", "sha256": "s"},)",
       "Failed to read JSON: trailing characters at line 1 column 44"},
  };
  for (const auto& c : cases) {
    auto manifest = parse(c.text);
    ASSERT_FALSE(manifest) << c.text;
    EXPECT_EQ(manifest.error().render(), c.error) << c.text;
  }
}

TEST(ReadManifest, ReadsAtMostOneMebibyte) {
  const std::string manifest = R"({"version": "1", "url": "u", "sha256": "s"})";
  // Trailing spaces are valid JSON, so this is a whole manifest of exactly MANIFEST_LIMIT bytes.
  const std::string at_limit = manifest + std::string(MANIFEST_LIMIT - manifest.size(), ' ');
  EXPECT_TRUE(parse(at_limit));
  // The first text goes over the limit after a complete object, the second in the middle of its
  // version string. Both must be reported as too large, not as broken JSON.
  for (const std::string& over : {at_limit + " ", R"({"version": ")" + std::string(MANIFEST_LIMIT, 'a') + "\"}"}) {
    auto read = parse(over);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().render(), "the manifest is larger than 1 MiB");
    EXPECT_EQ(read.error().kind(), ErrorKind::TooLarge);
  }
}

// These numbers do not fit a double, whose largest value is about 1.8e308. In a member nobody
// reads, that must not fail the manifest, whether it stands before or after the needed ones or
// deep inside another value.
TEST(ReadManifest, AcceptsNumbersOutOfRangeInIgnoredMembers) {
  for (const char* text : {R"({"n": 1e999999, "version": "1", "url": "u", "sha256": "s"})",
                           R"({"version": "1", "url": "u", "sha256": "s", "m": [-1e400, {"k": 2e308}]})"}) {
    auto manifest = parse(text);
    ASSERT_TRUE(manifest) << text << ": " << manifest.error().render();
    EXPECT_EQ(*manifest, (UpdateManifest{"1", installer_url("u"), "s", {}}));
  }
  // As the version, such a number is refused for not being a string, with the same words as any
  // other number.
  auto as_version = parse(R"({"version": 1e999, "url": "u", "sha256": "s"})");
  ASSERT_FALSE(as_version);
  EXPECT_EQ(as_version.error().render(), "the manifest has no version");
}

// Equality is not enough: the computed text must also be 64 hex digits, so two equal texts of 63
// or 65 digits, or of 64 letters g, do not match. White space around the expected digest is not
// trimmed and makes it differ.
TEST(InstallerDigestMatches, OnlyEqualSha256DigestsIgnoringAsciiCase) {
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string computed;
    std::string expected;
    bool match;
  } cases[] = {
      {upper, digest, true},
      {digest, upper, true},
      {digest, digest, true},
      {upper, " " + digest, false},
      {upper, digest + "\n", false},
      {"", "", false},  // a script that printed nothing proves nothing
      {digest.substr(0, 63), digest.substr(0, 63), false},
      {digest + "0", digest + "0", false},
      {std::string(64, 'g'), std::string(64, 'g'), false},
      {upper, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a09", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installer_digest_matches(c.computed, c.expected), c.match) << c.computed << " / " << c.expected;
  }
}

// --- the channel's request, against a loopback server --------------------------

using namespace std::chrono_literals;
using test_support::error_of;
using test_support::http_response;
using test_support::LoopbackReply;
using test_support::LoopbackServer;
using test_support::request_path;

// Served without a signature beside it: a request for its ".sig" path would get a 404.
const char* const MANIFEST = R"({"version": "0.2.0", "url": "https://downloads.vesko.invalid/x.exe", "sha256": "ab"})";

// Chooses the reply from the path in the request's head and keeps no state, so a repeated request
// gets the same answer.
LoopbackReply serve(const std::string& head) {
  using namespace test_support;
  const std::string path = request_path(head);
  const std::string signature(MANIFEST_SIGNATURE);
  // These paths share one signed manifest and differ only in what stands at their ".sig" path.
  // /no-signature.json has no reply of its own there and falls through to the 404 at the end.
  if (path == "/signed.json" || path == "/no-signature.json" || path == "/stalled-signature.json" ||
      path == "/large-signature.json") {
    return {{http_response(200, SIGNED_MANIFEST)}};
  }
  if (path == "/signed.json.sig") return {{http_response(200, signature)}};
  // Promises 90 bytes and sends two, so the client waits for the rest until its time limit runs
  // out.
  if (path == "/stalled-signature.json.sig") return {{"HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\nME"}, 0ms, true};
  if (path == "/large-signature.json.sig") {
    // The decoder skips white space, so this text would still verify if it were read whole; its
    // size is what must get it refused.
    return {{http_response(200, signature + std::string(SIGNED_MANIFEST_LIMIT, '\n'))}};
  }
  if (path == "/large.json") {
    // Spaces as many as the whole limit, after the manifest's own bytes, take the body over it.
    return {{http_response(200, std::string(SIGNED_MANIFEST) + std::string(SIGNED_MANIFEST_LIMIT, ' '))}};
  }
  if (path == "/latest.json") return {{http_response(200, MANIFEST)}};
  if (path == "/moved.json") return {{http_response(302, "", "Location: /latest.json\r\n")}};
  // The redirect leads to plain http on another host, which the client has to refuse without
  // following it.
  if (path == "/to-http.json")
    return {{http_response(302, "", "Location: http://downloads.vesko.invalid/latest.json\r\n")}};
  if (path == "/stalled.json") return {{"HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"version\": "}, 0ms, true};
  return {{http_response(404, "no")}};
}

// Makes a new client for each call. Where a test writes *client(), the temporary pointer lives to
// the end of the full expression and so through the whole fetch.
std::unique_ptr<HttpClient> client(std::chrono::milliseconds limit = 10s) {
  auto made = new_update_client(limit);
  EXPECT_TRUE(made);
  return std::move(*made);
}

TEST(FetchManifest, ReadsTheManifestAlsoAfterARedirect) {
  LoopbackServer server(serve);
  for (const char* path : {"/latest.json", "/moved.json"}) {
    auto manifest = fetch_manifest(*client(), url_of(server.url(path)));
    ASSERT_TRUE(manifest) << manifest.error().render();
    EXPECT_EQ(manifest->version, "0.2.0");
  }
}

// A bad status or a refused redirect is a failure of the request and gets "reading the update
// channel" and the URL in front. A stall after the headers is a failure of the body and comes
// without that context.
TEST(FetchManifest, RequestFailuresGetTheChannelContextAndBodyFailuresDoNot) {
  LoopbackServer server(serve);
  EXPECT_EQ(error_of(fetch_manifest(*client(), url_of(server.url("/missing.json")))),
            "reading the update channel: " + server.url("/missing.json") + ": status code 404");
  EXPECT_EQ(error_of(fetch_manifest(*client(), url_of(server.url("/to-http.json")))),
            "reading the update channel: " + server.url("/to-http.json") +
                ": refusing the redirect to http://downloads.vesko.invalid/latest.json (only https is allowed)");
  // A time-out names neither request nor host by itself: a note says which.
  EXPECT_EQ(error_of(fetch_manifest(*client(300ms), url_of(server.url("/stalled.json")))),
            "timed out reading response; no data from " + server.url("").substr(7) +
                " for 300 ms while reading the manifest");
}

// The server does have a signature for this path, so asking for it would succeed unnoticed; the
// number of requests is what shows that it was not asked for.
TEST(FetchManifest, WithoutKeysNoSignatureIsAskedFor) {
  LoopbackServer server(serve);
  ASSERT_TRUE(fetch_manifest(*client(), url_of(server.url("/signed.json")), {}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(request_path(server.requests()[0]), "/signed.json");
}

TEST(FetchManifest, WithKeysTheSignatureBesideTheManifestMustVerify) {
  using namespace test_support;
  LoopbackServer server(serve);
  const UpdateKey keys[] = {OTHER_KEY, RELEASE_KEY};
  auto manifest = fetch_manifest(*client(), url_of(server.url("/signed.json")), keys);
  ASSERT_TRUE(manifest) << manifest.error().render();
  EXPECT_EQ(manifest->version, "0.2.0");
  std::vector<std::string> paths;
  for (const auto& head : server.requests()) paths.push_back(request_path(head));
  // The manifest is asked for first and its signature second, once each when the signature
  // verifies.
  EXPECT_EQ(paths, (std::vector<std::string>{"/signed.json", "/signed.json.sig"}));
}

// The request counts tell the failures apart. A refused signature costs four: manifest and
// signature, then both again. A signature that cannot be read costs two, with no second try. A
// manifest that is missing or too large costs one, since its signature is never asked for.
TEST(FetchManifest, WithKeysEachFailureHasItsLine) {
  using namespace test_support;
  LoopbackServer server(serve);
  const UpdateKey release[] = {RELEASE_KEY};
  const UpdateKey other[] = {OTHER_KEY};
  const struct {
    std::string path;
    std::span<const UpdateKey> keys;
    std::string error;
    ErrorKind kind;
    std::size_t requests;
  } cases[] = {
      // A refused signature is read again once, with the manifest.
      {"/signed.json", other, "the update channel's manifest is not signed by a vesko release key",
       ErrorKind::NotSigned, 4},
      {"/no-signature.json", release,
       "reading the manifest's signature: " + server.url("/no-signature.json.sig") + ": status code 404",
       ErrorKind::Other, 2},
      {"/stalled-signature.json", release,
       "reading the manifest's signature: timed out reading response; no data from " + server.url("").substr(7) +
           " for 3 s while reading the manifest's signature",
       ErrorKind::TimedOut, 2},
      {"/large-signature.json", release, "the update channel's manifest is not signed by a vesko release key",
       ErrorKind::NotSigned, 4},
      {"/large.json", release, "the manifest is larger than 64 KiB", ErrorKind::TooLarge, 1},
      {"/missing.json", release, "reading the update channel: " + server.url("/missing.json") + ": status code 404",
       ErrorKind::Other, 1},
  };
  for (const auto& c : cases) {
    // One server serves all the cases and its list of requests keeps growing, so each case counts
    // from where it began.
    const std::size_t before = server.requests().size();
    // Only the stalled signature needs a limit to run out; seconds of it
    // leave every other request ample room.
    const auto fetched = fetch_manifest(*client(3s), url_of(server.url(c.path)), c.keys);
    EXPECT_EQ(error_of(fetched), c.error) << c.path;
    // The comparison above does not end the test when it fails, and a fetch that succeeded has no
    // error to ask for its kind.
    if (!fetched) {
      EXPECT_EQ(fetched.error().kind(), c.kind) << c.path;
    }
    EXPECT_EQ(server.requests().size() - before, c.requests) << c.path;
  }
}

}  // namespace
}  // namespace vesko
