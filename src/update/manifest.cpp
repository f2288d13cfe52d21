#include "update/manifest.h"

#include "update/json_reader.h"

namespace vesko {

namespace {

Result<std::string> string_member(const nlohmann::json& document, const char* name) {
  if (document.is_object()) {
    const auto member = document.find(name);
    if (member != document.end() && member->is_string()) return member->get<std::string>();
  }
  return fail(std::string("the manifest has no ") + name);
}

}  // namespace

Result<UpdateManifest> read_manifest(ByteSource& body) {
  auto document = read_json(body);
  if (!document) return std::unexpected(std::move(document.error()));
  UpdateManifest manifest;
  for (auto [name, field] : {std::pair{"version", &manifest.version}, std::pair{"url", &manifest.url},
                             std::pair{"sha256", &manifest.sha256}}) {
    auto value = string_member(*document, name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  return manifest;
}

Result<UpdateManifest> fetch_manifest(platform::HttpClient& client, std::string_view channel_url) {
  auto response = with_context(client.get(channel_url, platform::BodyLimit::whole_exchange), "reading the update channel");
  if (!response) return std::unexpected(std::move(response.error()));
  return read_manifest(*response->body);
}

}  // namespace vesko
