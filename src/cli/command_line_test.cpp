#include "cli/command.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"

namespace vesko {
namespace {

InstallCommand install(InstallOptions options = {}) { return InstallCommand{std::move(options)}; }

TEST(ParseCommandLine, AcceptsTheCommandsAndTheirOptions) {
  InstallOptions quiet_dest;
  quiet_dest.dest = platform::path_from_text("--quiet");
  InstallOptions b;
  b.dest = platform::path_from_text("b");
  InstallOptions all{
      .verbosity = Verbosity::Quiet, .no_shortcuts = true, .portable = true, .dest = platform::path_from_text("")};
  const struct {
    std::vector<std::string> args;
    Command expected;
  } cases[] = {
      {{}, install()},
      {{"install"}, install()},
      {{"install", "--dest", "--quiet"}, install(quiet_dest)},
      {{"install", "--dest", "a", "--dest", "b"}, install(b)},
      {{"install", "--quiet", "--no-shortcuts", "--portable", "--quiet", "--dest", ""}, install(all)},
      {{"uninstall", "--dest", "X", "--quiet"}, UninstallCommand{Verbosity::Quiet, platform::path_from_text("X")}},
      {{"update", "--quiet"}, UpdateCommand{}},
      {{"update", "--check", "--url", ""}, UpdateCommand{{.check = true, .url = ""}}},
      {{"update", "--url", "--check"}, UpdateCommand{{.check = false, .url = "--check"}}},
      {{"version", "--portable"}, VersionCommand{}},
      {{"--version"}, VersionCommand{}},
      {{"help", "--quiet"}, HelpCommand{}},
      {{"-h"}, HelpCommand{}},
      {{"--help"}, HelpCommand{}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(parsed) << parsed.error().render();
    EXPECT_EQ(*parsed, c.expected) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(ParseCommandLine, RefusesWithTheFirstFault) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"help", "--bogus"}, "unknown option --bogus"},
      {{"frobnicate", "--bogus"}, "unknown option --bogus"},
      {{"frobnicate"}, "unknown command frobnicate; try vesko-setup help"},
      {{""}, "unknown command ; try vesko-setup help"},
      {{"--quiet", "install"}, "unknown option install"},
      {{"--quiet"}, "unknown command --quiet; try vesko-setup help"},
      {{"install", "extra", "--dest"}, "unknown option extra"},
      {{"install", "--dest"}, "--dest needs a folder"},
      {{"update", "--url"}, "--url needs a value"},
      {{"-V"}, "unknown command -V; try vesko-setup help"},
      {{"INSTALL"}, "unknown command INSTALL; try vesko-setup help"},
      {{"install", "--quiet=1"}, "unknown option --quiet=1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_line(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().render(), c.message);
  }
}

}  // namespace
}  // namespace vesko
