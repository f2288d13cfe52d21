#include "install/release_contents.h"

#include <algorithm>
#include <set>

#include "folder/layout.h"

namespace vesko {
namespace {

bool is_tag_char(char c, bool in_version) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.') return true;
  return in_version && (c == '+' || c == '!');
}

}  // namespace

bool is_wheel_file_name(std::string_view file_name) {
  if (!file_name.ends_with(".whl")) return false;
  const std::string_view stem = file_name.substr(0, file_name.size() - 4);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dash = stem.find('-', start);
    parts.push_back(stem.substr(start, dash == std::string_view::npos ? stem.npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 5 && parts.size() != 6) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) return false;
    const bool in_version = i == 1;
    if (!std::ranges::all_of(parts[i], [&](char c) { return is_tag_char(c, in_version); })) return false;
  }
  return parts.size() == 5 || (parts[2][0] >= '0' && parts[2][0] <= '9');
}

bool is_wheel_of(std::string_view file_name, std::string_view prefix) {
  return file_name.starts_with(prefix) && file_name.ends_with(".whl");
}

std::optional<std::string_view> chosen_wheel(const std::vector<std::string>& names, std::string_view prefix) {
  std::optional<std::string_view> best;
  for (const std::string& name : names) {
    const std::string_view view = name;
    if (!view.starts_with(WHEELS_NAME) || !view.substr(WHEELS_NAME.size()).starts_with('/')) continue;
    const std::string_view file = view.substr(WHEELS_NAME.size() + 1);
    if (file.find('/') != std::string_view::npos || !is_wheel_of(file, prefix)) continue;
    if (!best || view > *best) best = view;
  }
  return best;
}

Status check_release_entries(const std::vector<std::string>& names) {
  const std::set<std::string_view> carried(names.begin(), names.end());
  for (const std::string_view file : RELEASE_FILES)
    if (!carried.contains(file)) return fail("the installer carries no " + std::string(file));
  for (const std::string_view prefix : {SEARCH_WHEEL_PREFIX, PLUGIN_WHEEL_PREFIX}) {
    const std::optional<std::string_view> wheel = chosen_wheel(names, prefix);
    if (!wheel) return fail("the installer carries no " + std::string(prefix) + " wheel");
    if (!is_wheel_file_name(wheel->substr(WHEELS_NAME.size() + 1)))
      return fail("the installer carries a wheel with an invalid name: " + std::string(*wheel));
  }
  return {};
}

}  // namespace vesko
