/*
 * Turns the argument list into one filled options struct, or into an error that says what is
 * wrong. parse_release_command picks the command by its first word, takes the operand where the
 * command has one, and hands the rest to that command's parser through a shared Arguments cursor.
 * Each parser loops over the options until the cursor is done and only then checks how they fit
 * together, so the order of options on the command line does not matter. Nothing here opens a file
 * or a URL; paths and URLs are only stored.
 */
#include "release/release_options.h"

#include "platform/path_text.h"

namespace vesko {

// The header's extern declaration gives this constant external linkage, which a namespace-level
// const would otherwise lack. The text is written by hand, so a change to an option in the parsers
// below needs the same change here.
const std::string_view RELEASE_USAGE =
    "usage: vesko-release COMMAND\n"
    "\n"
    "  inspect INSTALLER [--ca CA.pem]\n"
    "      print the installer's version, update channel, release keys (SHA-256 of\n"
    "      each key's DER form), Authenticode signature and payload\n"
    "  manifest INSTALLER --url URL (--previous INSTALLER... | --first-release)\n"
    "           [--key PRIVATE.pem [--pass-file FILE]] [-o MANIFEST] [--new-channel]\n"
    "           [--new-publisher] [--ca CA.pem] [--unsigned-installer]\n"
    "      write the update manifest for the installer (default latest.json); with\n"
    "      --key also MANIFEST.sig, its signature; each --previous release (every one\n"
    "      still in use) must be followed by this one: same channel, a release key in\n"
    "      common, a newer version and the same Authenticode publisher, and must carry\n"
    "      the signing key\n"
    "  check CHANNEL_URL [--key PUBLIC.pem | --keys-of INSTALLER...] [--expect-version V]\n"
    "        [--new-channel] [--new-publisher] [--ca CA.pem] [--unsigned-installer]\n"
    "      do what an installed copy's update does with the channel, without\n"
    "      installing: read and verify the manifest, download the installer,\n"
    "      compare its digest and version, and hold it to each --keys-of release\n"
    "  keygen --out PRIVATE.pem [--pass-file FILE]\n"
    "      make a new release key: PRIVATE.pem, encrypted with the passphrase (asked\n"
    "      at the terminal without --pass-file) and readable by its owner alone, and\n"
    "      its public half beside it (PRIVATE.pub.pem); never over an existing file\n"
    "  help\n"
    "      print this text\n";

namespace {

// Options after the command's one operand.
class Arguments {
 public:
  // Holds a view and not a copy: the caller's strings must outlive this object.
  explicit Arguments(std::span<const std::string> args) : args_(args) {}
  bool done() const { return at_ == args_.size(); }
  // Does not check the bounds, so done() must have returned false before each call.
  const std::string& next() { return args_[at_++]; }
  // Takes the next argument whatever it looks like: in "--url --key" the text "--key" becomes the
  // URL.
  Result<std::string> value_of(const std::string& option) {
    if (done()) return fail(option + " needs a value");
    return next();
  }
  Result<std::filesystem::path> path_of(const std::string& option) {
    return platform::path_from_text(VESKO_TRY(value_of(option)));
  }

 private:
  std::span<const std::string> args_;
  std::size_t at_ = 0;
};

// Sets an option given at most once.
template <class T>
Status set_once(std::optional<T>& field, Result<T> value, const std::string& option) {
  // The value was already taken from the arguments when this runs. A repeated option at the end of
  // the line, as in "--url u --url", therefore reports the missing value and not the repeat.
  if (field) return fail(option + " is given twice");
  field = VESKO_TRY(std::move(value));
  return {};
}

Result<ReleaseCommand> parse_inspect(const std::string& operand, Arguments& args) {
  InspectOptions options{platform::path_from_text(operand), std::nullopt};
  while (!args.done()) {
    const std::string option = args.next();
    if (option == "--ca") {
      VESKO_TRY(set_once(options.ca, args.path_of(option), option));
    } else {
      return fail("inspect: unknown option " + option);
    }
  }
  return ReleaseCommand{std::move(options)};
}

// The URL and the output gather in local optionals because their fields in ManifestOptions are
// plain values. An empty string or the default "latest.json" could not tell set_once whether the
// option had been given before.
Result<ReleaseCommand> parse_manifest(const std::string& operand, Arguments& args) {
  ManifestOptions options;
  options.installer = platform::path_from_text(operand);
  std::optional<std::string> url;
  std::optional<std::filesystem::path> output;
  while (!args.done()) {
    const std::string option = args.next();
    if (option == "--url") {
      VESKO_TRY(set_once(url, args.value_of(option), option));
    } else if (option == "--key") {
      VESKO_TRY(set_once(options.key, args.path_of(option), option));
    } else if (option == "--pass-file") {
      VESKO_TRY(set_once(options.pass_file, args.path_of(option), option));
    } else if (option == "-o") {
      VESKO_TRY(set_once(output, args.path_of(option), option));
    } else if (option == "--previous") {
      // Each --previous takes exactly one path and may be repeated, with the order kept. In
      // "--previous a.exe b.exe" the second path is refused as an unknown option.
      options.previous.push_back(VESKO_TRY(args.path_of(option)));
    } else if (option == "--first-release") {
      options.first_release = true;
    } else if (option == "--ca") {
      VESKO_TRY(set_once(options.ca, args.path_of(option), option));
    } else if (option == "--new-channel") {
      options.meant.new_channel = true;
    } else if (option == "--new-publisher") {
      options.meant.new_publisher = true;
    } else if (option == "--unsigned-installer") {
      options.unsigned_installer = UnsignedInstaller::Allowed;
    } else {
      return fail("manifest: unknown option " + option);
    }
  }
  // These checks wait for the end of the loop because they concern absent or combined options. The
  // first that fails decides the message, so a missing --url is reported ahead of a missing
  // --previous.
  if (!url) return fail("manifest needs --url, the URL the installer will be downloaded from");
  // A passphrase file without a key would have nothing to open, so it is refused instead of being
  // ignored.
  if (options.pass_file && !options.key) return fail("manifest: --pass-file goes with --key");
  // The checks against the field are only as good as the releases named: a
  // forgotten --previous must not pass for a first release.
  if (options.previous.empty() && !options.first_release) {
    return fail(
        "manifest needs the releases in the field: --previous INSTALLER for each one still in use, or "
        "--first-release when there is none");
  }
  if (!options.previous.empty() && options.first_release) {
    return fail("manifest takes --previous or --first-release, not both");
  }
  options.url = std::move(*url);
  // Without -o the struct's default name stays in place.
  if (output) options.output = std::move(*output);
  return ReleaseCommand{std::move(options)};
}

// The operand stays text because it is a URL, not a path. Here --key names a file of public keys,
// while the same option of manifest names the private key.
Result<ReleaseCommand> parse_check(const std::string& operand, Arguments& args) {
  CheckOptions options;
  options.channel_url = operand;
  while (!args.done()) {
    const std::string option = args.next();
    if (option == "--key") {
      VESKO_TRY(set_once(options.public_keys, args.path_of(option), option));
    } else if (option == "--keys-of") {
      options.keys_of.push_back(VESKO_TRY(args.path_of(option)));
    } else if (option == "--ca") {
      VESKO_TRY(set_once(options.ca, args.path_of(option), option));
    } else if (option == "--expect-version") {
      VESKO_TRY(set_once(options.expect_version, args.value_of(option), option));
    } else if (option == "--new-channel") {
      options.meant.new_channel = true;
    } else if (option == "--new-publisher") {
      options.meant.new_publisher = true;
    } else if (option == "--unsigned-installer") {
      options.unsigned_installer = UnsignedInstaller::Allowed;
    } else {
      return fail("check: unknown option " + option);
    }
  }
  // Giving neither option is accepted here, and both fields then stay empty for run_check.
  if (options.public_keys && !options.keys_of.empty()) return fail("check takes --key or --keys-of, not both");
  return ReleaseCommand{std::move(options)};
}

// The one command with options but no operand, so the cursor already stands at its first option.
// The output file goes through an optional to catch both a missing and a repeated --out.
Result<ReleaseCommand> parse_keygen(Arguments& args) {
  KeygenOptions options;
  std::optional<std::filesystem::path> output;
  while (!args.done()) {
    const std::string option = args.next();
    if (option == "--out") {
      VESKO_TRY(set_once(output, args.path_of(option), option));
    } else if (option == "--pass-file") {
      VESKO_TRY(set_once(options.pass_file, args.path_of(option), option));
    } else {
      return fail("keygen: unknown option " + option);
    }
  }
  if (!output) return fail("keygen needs --out, the new private key's file");
  options.output = std::move(*output);
  return ReleaseCommand{std::move(options)};
}

}  // namespace

Result<ReleaseCommand> parse_release_command(std::span<const std::string> all) {
  if (all.empty()) return fail("no command given (see vesko-release help)");
  const std::string& name = all[0];
  // The cursor starts after the command word, so its first item is all[1].
  Arguments args(all.subspan(1));
  if (name == "help") {
    if (!args.done()) return fail("help takes no arguments");
    return ReleaseCommand{HelpCommand{}};
  }
  if (name == "keygen") return parse_keygen(args);
  // Names are checked before the operand, so a mistyped command with nothing after it is called
  // unknown and not short of an installer.
  if (name != "inspect" && name != "manifest" && name != "check") {
    return fail("unknown command: " + name + " (see vesko-release help)");
  }
  // The order of the two tests matters: all[1] exists only when the cursor is not done. An
  // argument starting with "-" counts as a missing operand, so "check --key k.pem" asks for the
  // channel URL instead of taking "--key" for it.
  if (args.done() || all[1].starts_with("-")) {
    return fail(name + " needs " + (name == "check" ? "a channel URL" : "an installer") + " first");
  }
  const std::string operand = args.next();
  if (name == "inspect") return parse_inspect(operand, args);
  if (name == "manifest") return parse_manifest(operand, args);
  return parse_check(operand, args);
}

}  // namespace vesko
