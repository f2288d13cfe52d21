#include "release/build_record.h"

#include "base/hex.h"
#include "base/json_reader.h"

namespace vesko {
namespace {

std::optional<UpdateKey> key_from_hex(std::string_view hex) {
  UpdateKey key{};
  if (hex.size() != key.point.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.point.size(); ++i) {
    const int high = hex_digit_value(hex[2 * i]);
    const int low = hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.point[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return key;
}

}  // namespace

std::optional<BuildRecord> parse_build_record(std::string_view text) {
  auto document = read_json_text(text);
  if (!document) return std::nullopt;
  const JsonValue* version = document->find("version");
  const JsonValue* channel = document->find("channel");
  const JsonValue* keys = document->find("keys");
  if (!version || !version->is_string() || !channel || !channel->is_string() || !keys || !keys->is_array()) {
    return std::nullopt;
  }
  BuildRecord record{version->string(), channel->string(), {}};
  for (const JsonValue& key : keys->items()) {
    if (!key.is_string()) return std::nullopt;
    auto point = key_from_hex(key.string());
    if (!point) return std::nullopt;
    record.keys.push_back(*point);
  }
  return record;
}

}  // namespace vesko
