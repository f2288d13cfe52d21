/*
 * Tests the command-line parser alone: argument lists go into parse_release_command, and either
 * the rendered error or the filled options struct is compared. No command is run, so the file
 * names and URLs need not exist. The first test covers refusals, the other two cover accepted
 * command lines.
 */
#include "release/release_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesko {
namespace {

// Compares whole messages, so rewording an error in the parser means changing it here too. Some
// cases also pin which check comes first: the one with --pass-file but no --key names no earlier
// release either, and still expects the --pass-file message.
TEST(ReleaseOptions, RefusesWhatNoCommandTakes) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command given (see vesko-release help)"},
      {{"publish"}, "unknown command: publish (see vesko-release help)"},
      {{"help", "x"}, "help takes no arguments"},
      {{"inspect"}, "inspect needs an installer first"},
      {{"check", "--key", "k.pem"}, "check needs a channel URL first"},
      {{"inspect", "a.exe", "b.exe"}, "inspect: unknown option b.exe"},
      {{"inspect", "a.exe", "--ca"}, "--ca needs a value"},
      {{"manifest", "a.exe"}, "manifest needs --url, the URL the installer will be downloaded from"},
      {{"manifest", "a.exe", "--url", "u", "--url", "v"}, "--url is given twice"},
      {{"manifest", "a.exe", "--url", "u"},
       "manifest needs the releases in the field: --previous INSTALLER for each one still in use, or "
       "--first-release when there is none"},
      {{"manifest", "a.exe", "--url", "u", "--first-release", "--previous", "b.exe"},
       "manifest takes --previous or --first-release, not both"},
      {{"manifest", "a.exe", "--url", "u", "--pass-file", "p"}, "manifest: --pass-file goes with --key"},
      {{"manifest", "a.exe", "--url", "u", "--previous"}, "--previous needs a value"},
      {{"manifest", "a.exe", "--url", "u", "--keys-of", "b.exe"}, "manifest: unknown option --keys-of"},
      {{"check", "https://x/l.json", "--key", "k.pem", "--keys-of", "b.exe"},
       "check takes --key or --keys-of, not both"},
      {{"check", "https://x/l.json", "--expect-version", "1", "--expect-version", "2"},
       "--expect-version is given twice"},
      {{"check", "https://x/l.json", "--previous", "b.exe"}, "check: unknown option --previous"},
      {{"keygen"}, "keygen needs --out, the new private key's file"},
      {{"keygen", "--out", "a.pem", "--out", "b.pem"}, "--out is given twice"},
      {{"keygen", "--out", "a.pem", "--key", "b.pem"}, "keygen: unknown option --key"},
  };
  for (const auto& c : cases) {
    // Adds the expected message to a failure's output, which tells the table's rows apart.
    SCOPED_TRACE(c.message);
    auto parsed = parse_release_command(c.args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().render(), c.message);
  }
}

// The two --previous options stand apart with others between them, which shows that they add up in
// order and that a path option does not swallow more than one argument.
TEST(ReleaseOptions, ManifestTakesRepeatedEarlierReleasesInOrder) {
  const std::vector<std::string> args{
      "manifest", "new.exe",    "--url", "https://x/new.exe", "--previous", "a.exe",   "--key", "k.pem", "--pass-file",
      "pass.txt", "--previous", "b.exe", "--new-channel",     "-o",         "out.json"};
  auto parsed = parse_release_command(args);
  ASSERT_TRUE(parsed) << parsed.error().render();
  const auto& options = std::get<ManifestOptions>(*parsed);
  EXPECT_EQ(options.installer, "new.exe");
  EXPECT_EQ(options.url, "https://x/new.exe");
  EXPECT_EQ(options.previous, (std::vector<std::filesystem::path>{"a.exe", "b.exe"}));
  EXPECT_EQ(options.pass_file, std::filesystem::path("pass.txt"));
  EXPECT_EQ(options.output, "out.json");
  EXPECT_TRUE(options.meant.new_channel);
  // Options left out must keep their defaults: --new-channel alone must not also allow a new
  // publisher or an unsigned installer.
  EXPECT_FALSE(options.meant.new_publisher);
  EXPECT_EQ(options.unsigned_installer, UnsignedInstaller::Refused);
}

// Repeats --keys-of around no other option and checks that both installers are kept in order,
// along with the expected version as plain text.
TEST(ReleaseOptions, CheckTakesEveryReleaseInTheField) {
  const std::vector<std::string> args{"check", "https://x/l.json", "--keys-of", "a.exe",          "--keys-of",
                                      "b.exe", "--expect-version", "0.3.0",     "--new-publisher"};
  auto parsed = parse_release_command(args);
  ASSERT_TRUE(parsed) << parsed.error().render();
  const auto& options = std::get<CheckOptions>(*parsed);
  EXPECT_EQ(options.keys_of, (std::vector<std::filesystem::path>{"a.exe", "b.exe"}));
  EXPECT_EQ(options.expect_version, "0.3.0");
  EXPECT_TRUE(options.meant.new_publisher);
  // A manifest command without -o must keep the default output name. It also shows the shortest
  // accepted form: an installer, --url and --first-release.
  EXPECT_EQ(std::get<ManifestOptions>(*parse_release_command(std::vector<std::string>{"manifest", "a.exe", "--url", "u",
                                                                                      "--first-release"}))
                .output,
            "latest.json");
}

}  // namespace
}  // namespace vesko
