// parse_release_version and is_newer_release. The input holds two version
// texts separated by the first NUL byte (channel, then installed). The parser
// never fails, always yields at least one number, is deterministic, and
// agrees with a plain reading of the rules; "newer" is a strict order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/release_version.h"
#include "base/shown_text.h"
#include "fuzz_support.h"

using namespace vesko;
using fuzz::check;

namespace {

uint64_t model_component(std::string_view piece) {
  if (piece.empty() || piece == "+" || piece == "-") return 0;
  if (piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  unsigned __int128 value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT64_MAX) return 0;
  }
  return static_cast<uint64_t>(value);
}

ReleaseVersion model_version(std::string_view text) {
  text = text.substr(0, text.find('-'));
  ReleaseVersion out;
  for (;;) {
    const size_t dot = text.find('.');
    out.push_back(model_component(text.substr(0, dot)));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

bool model_newer(const ReleaseVersion& a, const ReleaseVersion& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return a.size() > b.size();
}

std::string show(const ReleaseVersion& v) {
  std::string out;
  for (const uint64_t n : v) out += (out.empty() ? "" : ".") + std::to_string(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view channel = input.substr(0, nul);
  const std::string_view installed = nul == std::string_view::npos ? std::string_view("0") : input.substr(nul + 1);

  const ReleaseVersion a = parse_release_version(channel);
  const ReleaseVersion b = parse_release_version(installed);
  check(!a.empty() && !b.empty(), "a version has at least one number");
  check(parse_release_version(channel) == a, "parsing is deterministic", std::string(channel));
  check(a == model_version(channel), "the numbers follow the rules",
        std::string(channel) + " -> " + show(a) + ", want " + show(model_version(channel)));
  check(b == model_version(installed), "the numbers follow the rules",
        std::string(installed) + " -> " + show(b) + ", want " + show(model_version(installed)));

  const bool newer = is_newer_release(a, b);
  check(newer == model_newer(a, b), "newer compares lexicographically, the longer list after an equal start",
        show(a) + " vs " + show(b));
  check(!is_newer_release(a, a), "a version is not newer than itself", show(a));
  check(!(newer && is_newer_release(b, a)), "newer is asymmetric", show(a) + " vs " + show(b));
  if (a != b) check(newer || is_newer_release(b, a), "two different versions are ordered", show(a) + " vs " + show(b));

  const ReleaseCheck result = check_release(channel, installed);
  check(result.newer == newer, "the release check agrees with the comparison");
  // The channel's text is shown with its control characters escaped.
  const std::string want = newer ? "vesko " + shown_text(channel) +
                                       " is available (installed: " + std::string(installed) + ")"
                                 : "vesko " + std::string(installed) + " is the newest (" + shown_text(channel) +
                                       " on the channel)";
  check(result.line == want, "the release check prints the texts, the channel's escaped", result.line);
  return 0;
}
