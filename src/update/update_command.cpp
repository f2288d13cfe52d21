#include "update/update_command.h"

#include "install/layout.h"
#include "base/build_info.h"
#include "update/channel.h"
#include "update/new_installer.h"
#include "update/manifest.h"
#include "update/release_version.h"

namespace vesko {

Status run_update(const UpdateOptions& options) {
  auto root = default_install_dir();
  if (!root) return std::unexpected(std::move(root.error()));
  const InstallLayout layout(std::move(*root));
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
  return run_new_installer(installer->path);
}

}  // namespace vesko
