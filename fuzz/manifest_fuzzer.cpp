// read_manifest and read_json on a response body. The input is the body. The
// result must not depend on how the body arrives (one piece, single bytes, a
// piece size taken from the input) and must equal a reading of the same text;
// it agrees with nlohmann's DOM parse on what is JSON; a manifest carries
// exactly the three string members; every failure is a JSON failure text or
// one of the three "has no" texts; a body that breaks off never gives a
// manifest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "json_support.h"
#include "update/manifest.h"

using namespace vesko;
using namespace vesko::fuzz;

namespace {

std::string describe(const Result<UpdateManifest>& r) {
  if (!r) return "error: " + r.error().render();
  return "manifest: [" + r->version + "] [" + r->url.text + "] [" + r->sha256 + "]";
}

std::string describe(const Result<JsonValue>& r) {
  if (!r) return "error: " + r.error().render();
  return "json: " + to_nlohmann(*r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t piece = size == 0 ? 1 : 1 + data[0] % 64;

  PieceBody whole(text, SIZE_MAX);
  const Result<UpdateManifest> manifest = read_manifest(whole);
  for (const size_t p : {size_t{1}, piece}) {
    PieceBody body(text, p);
    check(describe(read_manifest(body)) == describe(manifest), "the manifest does not depend on the pieces",
          describe(manifest));
  }

  const Result<JsonValue> json = read_json_text(text);
  PieceBody bytes(text, 1);
  check(describe(read_json(bytes)) == describe(json), "a body and its text read alike", describe(json));

  const auto reference = reference_parse(text);
  check(json.has_value() == reference.has_value(), "JSON is what nlohmann's DOM parse accepts", describe(json));
  if (json) {
    check(to_nlohmann(*json) == *reference, "the value is nlohmann's DOM value", describe(json));
  } else {
    check_json_failure(text, json.error().render());
  }

  if (!json) {
    check(!manifest && manifest.error().render() == json.error().render(), "a JSON failure is the manifest's failure",
          describe(manifest));
  } else {
    std::string missing;
    for (const char* name : {"version", "url", "sha256"}) {
      if (!reference->is_object() || !reference->contains(name) || !(*reference)[name].is_string()) {
        missing = std::string("the manifest has no ") + name;
        break;
      }
    }
    if (!missing.empty()) {
      check(!manifest && manifest.error().render() == missing, "the first missing member is named", describe(manifest));
    } else {
      check(manifest && manifest->version == (*reference)["version"].get<std::string>() &&
                manifest->url.text == (*reference)["url"].get<std::string>() &&
                manifest->sha256 == (*reference)["sha256"].get<std::string>(),
            "the manifest carries the three strings unchanged", describe(manifest));
    }
  }

  // A body that breaks off where it would have ended.
  PieceBody broken(text, piece, std::string(platform::HTTP_TIMED_OUT));
  const Result<UpdateManifest> cut = read_manifest(broken);
  check(!cut, "a broken body gives no manifest", describe(cut));
  const std::string message = cut.error().render();
  if (message != platform::HTTP_TIMED_OUT) check_json_failure(text, message);
  return 0;
}
