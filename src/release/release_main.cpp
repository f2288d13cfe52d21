// vesko-release: the release engineer's tool. One command per run; errors
// as one line "vesko-release: ..." on standard error and status 1.

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/console.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "release/release_commands.h"

namespace vesko {
namespace {

constexpr std::string_view USAGE =
    "usage: vesko-release COMMAND\n"
    "\n"
    "  inspect INSTALLER\n"
    "      print the installer's version, update channel, release keys (SHA-256 of\n"
    "      each key's DER form), Authenticode signature and payload\n"
    "  manifest INSTALLER --url URL [--key PRIVATE.pem] [-o MANIFEST] [--unsigned-installer]\n"
    "      write the update manifest for the installer (default latest.json); with\n"
    "      --key also MANIFEST.sig, its signature\n"
    "  check CHANNEL_URL [--key PUBLIC.pem | --keys-of INSTALLER] [--ca CA.pem] [--unsigned-installer]\n"
    "      do what an installed copy's update does with the channel, without\n"
    "      installing: read and verify the manifest, download the installer,\n"
    "      compare its digest and version\n"
    "  help\n"
    "      print this text\n";

struct Help {};
using Command = std::variant<Help, std::filesystem::path, ManifestOptions, CheckOptions>;

// Options after the command's one operand; each takes the next argument.
class Arguments {
 public:
  explicit Arguments(std::span<const std::string> args) : args_(args) {}
  bool done() const { return at_ == args_.size(); }
  const std::string& next() { return args_[at_++]; }
  Result<std::string> value_of(const std::string& option) {
    if (done()) return fail(option + " needs a value");
    return next();
  }

 private:
  std::span<const std::string> args_;
  std::size_t at_ = 0;
};

Result<std::filesystem::path> path_value(Arguments& args, const std::string& option) {
  return platform::path_from_text(VESKO_TRY(args.value_of(option)));
}

Result<Command> parse(std::span<const std::string> all) {
  if (all.empty()) return fail("no command given (see vesko-release help)");
  const std::string& name = all[0];
  Arguments args(all.subspan(1));
  if (name == "help") {
    if (!args.done()) return fail("help takes no arguments");
    return Command{Help{}};
  }
  if (name != "inspect" && name != "manifest" && name != "check") {
    return fail("unknown command: " + name + " (see vesko-release help)");
  }
  if (args.done() || all[1].starts_with("-")) {
    return fail(name + " needs " + (name == "check" ? "a channel URL" : "an installer") + " first");
  }
  const std::string operand = args.next();
  if (name == "inspect") {
    if (!args.done()) return fail("inspect takes one installer");
    return Command{platform::path_from_text(operand)};
  }
  if (name == "manifest") {
    ManifestOptions options;
    options.installer = platform::path_from_text(operand);
    bool url_given = false;
    while (!args.done()) {
      const std::string option = args.next();
      if (option == "--url") {
        options.url = VESKO_TRY(args.value_of(option));
        url_given = true;
      } else if (option == "--key") {
        options.key = VESKO_TRY(path_value(args, option));
      } else if (option == "-o") {
        options.output = VESKO_TRY(path_value(args, option));
      } else if (option == "--unsigned-installer") {
        options.unsigned_installer = UnsignedInstaller::Allowed;
      } else {
        return fail("manifest: unknown option " + option);
      }
    }
    if (!url_given) return fail("manifest needs --url, the URL the installer will be downloaded from");
    return Command{std::move(options)};
  }
  CheckOptions options;
  options.channel_url = operand;
  while (!args.done()) {
    const std::string option = args.next();
    if (option == "--key") {
      options.public_keys = VESKO_TRY(path_value(args, option));
    } else if (option == "--keys-of") {
      options.keys_of = VESKO_TRY(path_value(args, option));
    } else if (option == "--ca") {
      options.ca = VESKO_TRY(path_value(args, option));
    } else if (option == "--unsigned-installer") {
      options.unsigned_installer = UnsignedInstaller::Allowed;
    } else {
      return fail("check: unknown option " + option);
    }
  }
  if (options.public_keys && options.keys_of) return fail("check takes --key or --keys-of, not both");
  return Command{std::move(options)};
}

Status run(const Command& command) {
  if (std::holds_alternative<Help>(command)) {
    platform::write_stdout(USAGE);
    return {};
  }
  if (const auto* installer = std::get_if<std::filesystem::path>(&command)) return run_inspect(*installer);
  if (const auto* manifest = std::get_if<ManifestOptions>(&command)) return run_manifest(*manifest);
  return run_check(std::get<CheckOptions>(command));
}

}  // namespace
}  // namespace vesko

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto command = vesko::parse(args);
  vesko::Status done = command ? vesko::run(*command) : vesko::Status(std::unexpected(std::move(command.error())));
  vesko::platform::flush_stdout();
  if (!done) {
    vesko::platform::write_stderr("vesko-release: " + done.error().render() + "\n");
    return 1;
  }
  return 0;
}
