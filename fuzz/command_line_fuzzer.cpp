// parse_command_line: the input is the argument list, arguments separated by
// NUL bytes (an empty input is an empty list). A parsed command, rendered back
// into its canonical arguments, parses to the same command; every failure is
// one of the parser's four messages and names the argument that caused it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "fuzz_support.h"

using namespace vesko;
using fuzz::check;

namespace {

std::vector<std::string> split_args(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (size == 0) return args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(std::move(current));
  return args;
}

// The canonical arguments of a command: the word, then each option once.
std::vector<std::string> render(const Command& command) {
  std::vector<std::string> out;
  if (const auto* install = std::get_if<InstallCommand>(&command)) {
    const InstallOptions& o = install->options;
    out = {"install"};
    if (o.verbosity == Verbosity::Quiet) out.push_back("--quiet");
    if (o.no_shortcuts) out.push_back("--no-shortcuts");
    if (o.portable) out.push_back("--portable");
    if (o.dest) {
      out.push_back("--dest");
      out.push_back(o.dest->native());
    }
  } else if (const auto* update = std::get_if<UpdateCommand>(&command)) {
    out = {"update"};
    if (update->options.check) out.push_back("--check");
    if (update->options.url) {
      out.push_back("--url");
      out.push_back(*update->options.url);
    }
  } else if (const auto* uninstall = std::get_if<UninstallCommand>(&command)) {
    out = {"uninstall"};
    if (uninstall->verbosity == Verbosity::Quiet) out.push_back("--quiet");
    if (uninstall->dest) {
      out.push_back("--dest");
      out.push_back(uninstall->dest->native());
    }
  } else if (std::holds_alternative<VersionCommand>(command)) {
    out = {"version"};
  } else {
    out = {"help"};
  }
  return out;
}

std::string describe(const Result<Command>& result) {
  if (!result) return "error: " + result.error().render();
  std::string text = "command:";
  for (const std::string& arg : render(*result)) text += " [" + arg + "]";
  return text;
}

// What the options after the word set, walked apart from the parser: the
// outcome that a correct parser must agree with.
struct Expected {
  std::string error;  // empty when the options are fine
  Verbosity verbosity = Verbosity::Normal;
  bool no_shortcuts = false, portable = false, check = false;
  const std::string* dest = nullptr;
  const std::string* url = nullptr;
};

Expected walk_options(const std::vector<std::string>& args) {
  Expected e;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--quiet") e.verbosity = Verbosity::Quiet;
    else if (a == "--no-shortcuts") e.no_shortcuts = true;
    else if (a == "--portable") e.portable = true;
    else if (a == "--check") e.check = true;
    else if (a == "--dest" || a == "--url") {
      if (i + 1 == args.size()) {
        e.error = a == "--dest" ? "--dest needs a folder" : "--url needs a value";
        return e;
      }
      (a == "--dest" ? e.dest : e.url) = &args[++i];
    } else {
      e.error = "unknown option " + a;
      return e;
    }
  }
  return e;
}

void check_against_walk(const std::vector<std::string>& args, const Result<Command>& result) {
  if (args.empty()) {
    check(result && *result == Command{InstallCommand{}}, "no arguments mean a default install", describe(result));
    return;
  }
  const Expected e = walk_options(args);
  const std::string& word = args[0];
  if (!e.error.empty()) {
    check(!result && result.error().render() == e.error, "the first option error is reported", describe(result));
    return;
  }
  Command want;
  if (word == "install") {
    InstallOptions o{e.verbosity, e.no_shortcuts, e.portable, std::nullopt};
    if (e.dest) o.dest = std::filesystem::path(*e.dest);
    want = InstallCommand{o};
  } else if (word == "update") {
    UpdateOptions o{e.check, std::nullopt};
    if (e.url) o.url = *e.url;
    want = UpdateCommand{o};
  } else if (word == "uninstall") {
    UninstallCommand o{e.verbosity, std::nullopt};
    if (e.dest) o.dest = std::filesystem::path(*e.dest);
    want = o;
  } else if (word == "version" || word == "--version") {
    want = VersionCommand{};
  } else if (word == "help" || word == "--help" || word == "-h") {
    want = HelpCommand{};
  } else {
    check(!result && result.error().render() == "unknown command " + word + "; try vesko-setup help",
          "an unknown word is reported after the options", describe(result));
    return;
  }
  check(result && *result == want, "the command matches its words and options", describe(result));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = split_args(data, size);
  const Result<Command> first = parse_command_line(args);
  const Result<Command> second = parse_command_line(args);
  check(describe(first) == describe(second), "parsing is deterministic", describe(first) + " / " + describe(second));
  check_against_walk(args, first);
  if (!first) return 0;

  const std::vector<std::string> canonical = render(*first);
  const Result<Command> again = parse_command_line(canonical);
  check(again.has_value(), "the rendered command line parses", describe(again));
  check(*again == *first, "the rendered command line parses to the same command",
        describe(first) + " / " + describe(again));
  check(render(*again) == canonical, "rendering is canonical", describe(again));
  return 0;
}
