#include "release/build_record.h"

#include "update/json_reader.h"

namespace vesko {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<UpdateKey> key_from_hex(std::string_view hex) {
  UpdateKey key{};
  if (hex.size() != key.point.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.point.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.point[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return key;
}

}  // namespace

std::optional<BuildRecord> parse_build_record(std::string_view text) {
  auto document = read_json_text(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto version = document->find("version");
  const auto channel = document->find("channel");
  const auto keys = document->find("keys");
  if (version == document->end() || !version->is_string() || channel == document->end() || !channel->is_string() ||
      keys == document->end() || !keys->is_array()) {
    return std::nullopt;
  }
  BuildRecord record{version->get<std::string>(), channel->get<std::string>(), {}};
  for (const auto& key : *keys) {
    if (!key.is_string()) return std::nullopt;
    auto point = key_from_hex(key.get<std::string>());
    if (!point) return std::nullopt;
    record.keys.push_back(*point);
  }
  return record;
}

}  // namespace vesko
