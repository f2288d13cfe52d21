// update.json as the update command reads it: the input is the file. With no
// --url and no VESKO_UPDATE_URL, the channel is the file's "url" string when
// the file is one JSON object (UTF-8, no byte-order mark) that has one, and
// the built-in channel otherwise; the file never makes the choice fail.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "json_support.h"
#include "update/channel.h"

using namespace vesko;
using namespace vesko::fuzz;

namespace {

const std::string_view BUILT_IN = "https://built-in.vesko.invalid/download/vesko/latest.json";
std::filesystem::path folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("VESKO_UPDATE_URL");
  char pattern[] = "/tmp/vesko-fuzz-update-json-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  folder = pattern;
  std::atexit([] { std::filesystem::remove_all(folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const InstallLayout layout(folder);
  {
    std::ofstream file(layout.update_config(), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const Result<std::string> channel = resolve_update_channel(UpdateOptions{}, layout, BUILT_IN);
  check(channel.has_value(), "update.json never makes the choice fail", channel ? "" : channel.error().render());

  std::string want(BUILT_IN);
  if (is_valid_utf8(text)) {
    if (const auto value = reference_parse(text); value && value->is_object()) {
      const auto url = value->find("url");
      if (url != value->end() && url->is_string()) want = url->get<std::string>();
    }
  }
  check(*channel == want, "the channel is the file's url string, else the built-in one", *channel + " / want " + want);
  return 0;
}
