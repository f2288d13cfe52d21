// vesko-release keygen: a new release key pair, the private half encrypted
// and readable by its owner alone, never written over an existing file.

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "release/release_commands.h"
#include "release/release_crypto.h"

namespace vesko {
namespace {

// "release-key.pem" gives "release-key.pub.pem"; any other name gets
// ".pub.pem" added.
std::filesystem::path public_half_of(const std::filesystem::path& private_file) {
  std::string text = platform::path_text(private_file);
  if (text.ends_with(".pem")) text.resize(text.size() - 4);
  return platform::path_from_text(text + ".pub.pem");
}

}  // namespace

Status run_keygen(const KeygenOptions& options) {
  const std::filesystem::path public_file = public_half_of(options.output);
  // Neither name may be taken: a key written over is a key lost, and a
  // public half beside the wrong private one is worse.
  for (const auto& path : {options.output, public_file}) {
    if (platform::name_in_use(path)) {
      return fail(platform::path_text(path) +
                  " is there already: a release key is never written over (give --out "
                  "another name)");
    }
  }
  std::optional<std::string> passphrase;
  if (options.pass_file) passphrase = VESKO_TRY(read_passphrase_file(*options.pass_file));
  const NewReleaseKey key = VESKO_TRY(generate_release_key(passphrase));
  VESKO_TRY(with_context(platform::write_new_file(options.output, key.private_pem, platform::FileReaders::OwnerOnly),
                         "writing " + platform::path_text(options.output)));
  if (Status written = platform::write_new_file(public_file, key.public_pem, platform::FileReaders::Everyone);
      !written) {
    // The pair is made whole or not at all.
    (void)platform::remove_file(options.output);
    return with_context(std::move(written), "writing " + platform::path_text(public_file));
  }
  print_line("wrote " + platform::path_text(options.output) + " (the private key, encrypted) and " +
             platform::path_text(public_file) + " (its public half)");
  print_line("key " + key_fingerprint(key.public_key));
  return {};
}

}  // namespace vesko
