#include "update/update_command.h"

#include <string>
#include <vector>

#include "base/build_info.h"
#include "install/layout.h"
#include "platform/path_text.h"
#include "update/channel.h"
#include "update/new_installer.h"
#include "update/manifest.h"
#include "update/release_version.h"

namespace vesko {
namespace {

// The folder's own copy has the new release installed where it lives.
Result<std::vector<std::string>> install_arguments(const ManagedFolder& folder) {
  if (!folder.is_own_folder) return std::vector<std::string>{"install"};
  auto root_text = platform::path_text_exact(folder.root);
  if (!root_text) return fail("the install folder's path has no text form: " + platform::path_text(folder.root));
  return std::vector<std::string>{"install", "--dest", *root_text};
}

}  // namespace

Status run_update(const UpdateOptions& options) {
  auto folder = managed_install_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const InstallLayout layout(folder->root);
  auto install_args = install_arguments(*folder);
  if (!install_args) return std::unexpected(std::move(install_args.error()));
  const std::string installed = read_installed_version(layout);

  auto channel = resolve_update_channel(options, layout, DEFAULT_UPDATE_URL);
  if (!channel) return std::unexpected(std::move(channel.error()));
  if (!is_allowed_update_url(*channel)) return fail("the update channel must be https: " + *channel);

  auto client = new_update_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto manifest = fetch_manifest(**client, *channel);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  if (!report_release_check(manifest->version, installed, options.check)) return {};

  auto installer = download_installer(**client, *manifest);
  if (!installer) return std::unexpected(std::move(installer.error()));
  if (auto verified = verify_installer_hash(installer->path, manifest->sha256); !verified) return verified;
  return run_new_installer(installer->path, std::move(*install_args));
}

}  // namespace vesko
