/*
 * Pins down how update channels are compared, when a new installer is accepted for the running
 * copy, and how the publisher rule is worded. The first two tests are tables whose rows are run by
 * one loop; the last compares two lines of text directly. In the installer table each row combines
 * a running copy, an installer and a manifest, and an empty refusal means acceptance. The rows
 * share a few base values that differ in one respect, so a failing row points at the rule that
 * changed. Refusals are compared word for word, so rewording a message means editing its row here.
 */
#include "update/installer_trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/error_text.h"

namespace vesko {
namespace {

using platform::CodeSignature;
using platform::CodeSignatureState;
using test_support::error_of;

constexpr std::string_view CHANNEL = "https://example.com/download/vesko/latest.json";
constexpr std::string_view PUBLISHER = "O=vesko,CN=vesko release";

// Builds a signature whose defaults describe a good one: verified, with the one-byte key {1}. Rows
// override the state or the key to change a single property.
CodeSignature signed_by(std::string subject, CodeSignatureState state = CodeSignatureState::Verified,
                        std::vector<unsigned char> key = {1}) {
  // Any state but Verified gets the same detail text, which the hash mismatch row expects to find
  // quoted inside its refusal.
  return CodeSignature{state, std::move(subject), std::move(key),
                       state == CodeSignatureState::Verified ? "" : "the file changed after it was signed"};
}

// Keys made here differ in the first byte of the point and are zero elsewhere, enough to tell them
// apart when key lists are compared.
UpdateKey key(unsigned char first) {
  UpdateKey made{};
  made.point[0] = first;
  return made;
}

TEST(InstallerTrust, SameUpdateChannel) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // Case and a trailing dot in the host, the default port 443 and a fragment make no difference.
  // The scheme, another port, the case of the path and a query do. Texts that are no URL match
  // when they are identical, so "not a url" differs from "Not a url".
  const Case cases[] = {
      {CHANNEL, CHANNEL, true},
      {"", "", true},
      {"", CHANNEL, false},
      {"HTTPS://Example.COM./download/vesko/latest.json", CHANNEL, true},
      {"https://example.com:443/download/vesko/latest.json", CHANNEL, true},
      {"https://example.com/download/vesko/latest.json#top", CHANNEL, true},
      {"https://example.com:8443/download/vesko/latest.json", CHANNEL, false},
      {"http://example.com/download/vesko/latest.json", CHANNEL, false},
      {"https://example.com/download/Vesko/latest.json", CHANNEL, false},
      {"https://example.com/download/vesko/latest.json?beta", CHANNEL, false},
      {"https://elsewhere.example/download/vesko/latest.json", CHANNEL, false},
      {"not a url", "not a url", true},
      {"not a url", "Not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_update_channel(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The swapped order must give the same answer, so the comparison cannot favour one side.
    EXPECT_EQ(same_update_channel(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(InstallerTrust, HoldsTheInstallerToTheRunningCopy) {
  // The copy holds two keys while the build records below carry key(2) or none: sharing one key is
  // enough, and it need not be the first.
  const std::vector<UpdateKey> ours{key(1), key(2)};
  struct Case {
    const char* what;
    RunningCopy copy;
    NewInstaller installer;
    UpdateManifest manifest;
    std::string refusal;  // empty: it passes
  };
  const UpdateManifest plain{"0.2.0", ManifestUrl::of("the installer URL", "https://example.com/setup.exe"), "00",
                             std::nullopt, std::nullopt};
  // Each changed manifest differs from the plain one in a single announcement, so the rows using
  // it show what that announcement alone permits.
  UpdateManifest new_publisher = plain;
  new_publisher.publisher = "CN=someone new";
  UpdateManifest new_channel = plain;
  new_channel.channel = "https://moved.example/latest.json";
  const BuildRecord same{"0.2.0", std::string(CHANNEL), {key(2)}};
  const BuildRecord keyless{"0.2.0", std::string(CHANNEL), {}};
  const BuildRecord older{"0.1.0", std::string(CHANNEL), {key(2)}};
  const BuildRecord moved{"0.2.0", "https://moved.example/latest.json", {key(2)}};
  const RunningCopy unsigned_copy{CHANNEL, ours, {}};
  const RunningCopy keyless_copy{CHANNEL, {}, {}};
  const RunningCopy signed_copy{CHANNEL, ours, signed_by(std::string(PUBLISHER))};
  // The subject is the usual publisher but the state is not Verified, so this copy has no
  // publisher to hold an installer to, and one signed by someone else passes.
  const RunningCopy untrusted_copy{CHANNEL, ours,
                                   signed_by(std::string(PUBLISHER), CodeSignatureState::UntrustedChain)};
  // Ends with an open parenthesis: each row appends the description of the signature it found, the
  // closing parenthesis and the rest of the sentence.
  const std::string
      not_signed_by = "the new installer is not signed by O=vesko,CN=vesko release, the publisher of this copy (";
  // An announced channel permits a move without demanding it: with new_channel, both the moved
  // installer and one that stays on the current channel pass. An announced publisher permits just
  // that subject, so "CN=someone else" is still refused when the manifest names "CN=someone new".
  // The renewed certificate has key {9} instead of {1} and passes because its subject is
  // unchanged.
  const Case cases[] = {
      {"unsigned copy, same channel and version", unsigned_copy, {same, {}}, plain, ""},
      {"keyless copy, keyless installer", keyless_copy, {keyless, {}}, plain, ""},
      {"no build record, keyless copy",
       keyless_copy,
       {{}, {}},
       plain,
       "the new installer carries no build record (its version and update channel cannot be read); nothing was "
       "installed"},
      {"no key in common",
       unsigned_copy,
       {keyless, {}},
       plain,
       "the new installer would turn off signed updates (it carries none of this copy's release keys); nothing was "
       "installed"},
      {"another version than the manifest's",
       unsigned_copy,
       {older, {}},
       plain,
       "the manifest names vesko 0.2.0, the installer is vesko 0.1.0; nothing was installed"},
      {"another channel",
       unsigned_copy,
       {moved, {}},
       plain,
       "the new installer would move this copy to another update channel (https://moved.example/latest.json); "
       "nothing was installed"},
      {"another channel, named by the manifest", unsigned_copy, {moved, {}}, new_channel, ""},
      {"another channel than the one the manifest names", unsigned_copy, {same, {}}, new_channel, ""},
      {"same publisher", signed_copy, {same, signed_by(std::string(PUBLISHER))}, plain, ""},
      {"a renewed certificate with the same subject",
       signed_copy,
       {same, signed_by(std::string(PUBLISHER), CodeSignatureState::Verified, {9})},
       plain,
       ""},
      {"another publisher",
       signed_copy,
       {same, signed_by("CN=someone else")},
       plain,
       not_signed_by + "signed by CN=someone else, verified); nothing was installed"},
      {"another publisher, named by the manifest", signed_copy, {same, signed_by("CN=someone new")}, new_publisher, ""},
      {"the manifest names yet another publisher",
       signed_copy,
       {same, signed_by("CN=someone else")},
       new_publisher,
       not_signed_by + "signed by CN=someone else, verified); nothing was installed"},
      {"unsigned installer",
       signed_copy,
       {same, CodeSignature{}},
       plain,
       not_signed_by + "unsigned); nothing was installed"},
      {"patched after signing",
       signed_copy,
       {same, signed_by(std::string(PUBLISHER), CodeSignatureState::HashMismatch)},
       plain,
       not_signed_by + "signed by O=vesko,CN=vesko release, hash mismatch (the file changed after it was signed)); "
                       "nothing was installed"},
      {"a copy whose own signature does not verify holds no publisher",
       untrusted_copy,
       {same, signed_by("CN=someone else")},
       plain,
       ""},
  };
  for (const Case& c : cases) {
    const Status judged = judge_new_installer(c.copy, c.installer, c.manifest);
    // A pass is turned into an empty string, so one comparison covers both outcomes: a wrongly
    // accepted installer shows up as a missing message, a wrongly refused one as an unexpected
    // message.
    EXPECT_EQ(judged ? std::string() : error_of(judged), c.refusal) << c.what;
  }
}

// Both copies have no release keys and differ in their signature alone, so the wording follows the
// signature.
TEST(InstallerTrust, VersionSaysWhetherUpdatesAreHeldToAPublisher) {
  EXPECT_EQ(publisher_rule_line(RunningCopy{CHANNEL, {}, signed_by(std::string(PUBLISHER))}),
            "updates must be signed by O=vesko,CN=vesko release, the publisher of this copy");
  EXPECT_EQ(publisher_rule_line(RunningCopy{CHANNEL, {}, {}}),
            "updates are not held to a publisher: this copy is unsigned");
}

}  // namespace
}  // namespace vesko
