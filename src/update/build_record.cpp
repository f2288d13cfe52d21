#include "update/build_record.h"

#include <system_error>

#include "base/hex.h"
#include "base/json_reader.h"
#include "platform/files.h"
#include "platform/path_text.h"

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

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

std::optional<BuildRecord> parse_build_record(std::string_view text) {
  // Cheap first: every record is one JSON object.
  if (!text.starts_with('{')) return std::nullopt;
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

// The window is cut once per piece, never once per tag, and a tag is looked
// at again only while its record may still be arriving (at most the limit's
// worth of bytes). A record's text that holds a later tag stops being JSON at
// that tag's length, whose high byte is zero, so no byte is parsed as part of
// many records.
void BuildRecordFinder::feed(std::span<const char> bytes) {
  size_ += bytes.size();
  if (found_) return;
  window_.append(bytes.data(), bytes.size());
  const std::size_t fixed = BUILD_RECORD_TAG.size() + 4;
  std::size_t from = 0;
  std::size_t keep = 0;  // window_ is needed from here on
  for (;;) {
    const std::size_t at = window_.find(BUILD_RECORD_TAG, from);
    if (at == std::string::npos) {
      // A tag may begin in the last bytes and end in the next piece.
      keep = std::max(from, window_.size() - std::min(window_.size(), BUILD_RECORD_TAG.size() - 1));
      break;
    }
    keep = at;
    if (window_.size() - at < fixed) break;
    const std::size_t length = little_endian(window_, at + BUILD_RECORD_TAG.size(), 4);
    if (length <= BUILD_RECORD_LIMIT) {
      if (window_.size() - at < fixed + length + 8) break;
      if (auto record = parse_build_record(std::string_view(window_).substr(at + fixed, length))) {
        found_ = FoundBuildRecord{std::move(*record), window_offset_ + at + fixed + length + 8,
                                  little_endian(window_, at + fixed + length, 8)};
        window_.clear();
        window_.shrink_to_fit();
        return;
      }
    }
    from = at + 1;  // not a record after all: look on past this tag
  }
  window_offset_ += keep;
  window_.erase(0, keep);
}

std::optional<FoundBuildRecord> BuildRecordFinder::finish() {
  if (found_ && (found_->payload_offset > size_ || found_->payload_size > size_ - found_->payload_offset)) {
    found_.reset();
  }
  return std::move(found_);
}

Result<std::optional<BuildRecord>> read_build_record(const std::filesystem::path& file) {
  BuildRecordFinder finder;
  std::vector<char> buffer(1024 * 1024);
  Status read = platform::read_file_in_pieces(file, buffer, [&](std::span<const char> piece) { finder.feed(piece); });
  if (!read) {
    // The system's own words for the failure, without the code.
    const std::string why = read.error().os_code() ? std::system_category().message(*read.error().os_code())
                                                   : read.error().render();
    return fail("cannot read " + platform::path_text(file) + ": " + why);
  }
  auto found = finder.finish();
  if (!found) return std::optional<BuildRecord>{};
  return std::optional<BuildRecord>{std::move(found->record)};
}

}  // namespace vesko
