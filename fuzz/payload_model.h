#pragma once
// What the payload reader must do, written apart from it: the record layer as
// a plain walk over decompressed bytes, the gzip layer by zlib's own gzip
// mode, and the reader's failure texts. The payload targets compare the
// reader against these.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "fuzz_support.h"
#include "payload/reader.h"

namespace vesko::fuzz {

struct ModelEntry {
  std::string name;
  std::string contents;
  bool operator==(const ModelEntry&) const = default;
};
using ModelOutcome = std::variant<std::vector<ModelEntry>, std::string>;  // entries or the rendered error

// The name rules: valid UTF-8, no empty or ".." piece, no ':' (and no '\',
// which the reader also refuses).
inline bool model_name_is_safe(std::string_view name) {
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string_view piece = name.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                      : slash - start);
    if (piece.empty() || piece == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return name.find(':') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

inline uint64_t le(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The records of a complete decompressed stream.
inline ModelOutcome model_records(std::string_view data) {
  std::vector<ModelEntry> entries;
  size_t pos = 0;
  const std::string SHORT = "failed to fill whole buffer";
  for (;;) {
    if (data.size() - pos < 4) return entries;  // the normal end, leftovers ignored
    const uint64_t name_len = le(data.substr(pos, 4));
    pos += 4;
    if (data.size() - pos < name_len) return SHORT;
    std::string name(data.substr(pos, name_len));
    pos += name_len;
    if (data.size() - pos < 8) return SHORT;
    const uint64_t size = le(data.substr(pos, 8));
    pos += 8;
    if (data.size() - pos < size) return SHORT;
    std::string contents(data.substr(pos, size));
    pos += size;
    if (!is_valid_utf8(name)) {
      const auto text = utf8_error(name);
      check(text.has_value(), "the program's UTF-8 check refuses what the model refuses", name);
      return *text;
    }
    check(!utf8_error(name), "the program's UTF-8 check accepts what the model accepts", name);
    if (!model_name_is_safe(name)) return "the payload holds an unsafe path " + name;
    entries.push_back({std::move(name), std::move(contents)});
  }
}

inline std::vector<unsigned char> gzip_member(std::string_view data, int level = 1) {
  std::vector<unsigned char> out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 0xFF};
  z_stream zs{};
  check(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
  const size_t at = out.size();
  out.resize(at + deflateBound(&zs, data.size()));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data() + at;
  zs.avail_out = static_cast<uInt>(out.size() - at);
  check(deflate(&zs, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(at + zs.total_out);
  deflateEnd(&zs);
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  const uint32_t isize = static_cast<uint32_t>(data.size());
  for (uint32_t v : {crc, isize})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return out;
}

inline std::string records_of(const std::vector<ModelEntry>& entries) {
  std::string out;
  auto put = [&](uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (const ModelEntry& e : entries) {
    put(e.name.size(), 4);
    out += e.name;
    put(e.contents.size(), 8);
    out += e.contents;
  }
  return out;
}

// The entries packed as the packer packs them, with a full flush every
// `spacing` bytes of the records wherever that falls (inside a name's
// contents too, but never inside a header) and the part index in the
// header's extra field: a member that must read in parts exactly as in one.
inline std::vector<unsigned char> member_in_parts(const std::vector<ModelEntry>& entries, size_t spacing) {
  std::vector<unsigned char> body;
  z_stream zs{};
  check(deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
  auto put = [](std::vector<unsigned char>& out, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto compress = [&](std::string_view data, int mode) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    unsigned char chunk[16384];
    do {
      zs.next_out = chunk;
      zs.avail_out = sizeof chunk;
      deflate(&zs, mode);
      body.insert(body.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  std::vector<std::array<uint64_t, 4>> points;
  const std::string all = records_of(entries);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(all.data()), static_cast<uInt>(all.size()));
  size_t since = 0;
  for (size_t n = 0; n < entries.size(); ++n) {
    const ModelEntry& e = entries[n];
    if (since >= spacing) {
      compress({}, Z_FULL_FLUSH);
      points.push_back({body.size(), n, 0, 0});
      since = 0;
    }
    std::string header;
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(e.name.size() >> (8 * i)));
    header += e.name;
    for (int i = 0; i < 8; ++i) header.push_back(static_cast<char>(uint64_t{e.contents.size()} >> (8 * i)));
    compress(header, Z_NO_FLUSH);
    since += header.size();
    size_t offset = 0;
    while (e.contents.size() - offset > (spacing > since ? spacing - since : 0)) {
      const size_t step = spacing > since ? spacing - since : 0;
      compress(std::string_view(e.contents).substr(offset, step), Z_NO_FLUSH);
      offset += step;
      compress({}, Z_FULL_FLUSH);
      points.push_back({body.size(), n, offset, e.contents.size() - offset});
      since = 0;
    }
    compress(std::string_view(e.contents).substr(offset), Z_NO_FLUSH);
    since += e.contents.size() - offset;
  }
  compress({}, Z_FINISH);
  deflateEnd(&zs);
  if (points.size() > 2000) points.resize(2000);
  std::vector<unsigned char> out = {0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 2, 0xFF};
  put(out, 4 + points.size() * 32, 2);
  out.push_back('V');
  out.push_back('P');
  put(out, points.size() * 32, 2);
  for (const auto& point : points)
    for (uint64_t v : point) put(out, v, 8);
  out.insert(out.end(), body.begin(), body.end());
  put(out, static_cast<uint32_t>(crc), 4);
  put(out, static_cast<uint32_t>(all.size()), 4);
  return out;
}

// zlib's reading of the first gzip member: the bytes it decompressed, and
// whether the member was whole and sound.
struct Gunzipped {
  std::string data;
  bool sound = false;
};

inline Gunzipped zlib_gunzip(std::span<const unsigned char> member) {
  Gunzipped out;
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return out;
  zs.next_in = const_cast<Bytef*>(member.data());
  zs.avail_in = static_cast<uInt>(member.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buffer[16384];
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.data.append(buffer, sizeof buffer - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // cut short
  }
  inflateEnd(&zs);
  out.sound = rc == Z_STREAM_END;
  return out;
}

inline ModelOutcome outcome_of(const Result<Payload>& result) {
  if (!result) return result.error().render();
  std::vector<ModelEntry> entries;
  for (const PayloadEntry& e : *result) entries.push_back({e.name, std::string(e.contents.begin(), e.contents.end())});
  return entries;
}

inline std::string describe(const ModelOutcome& outcome) {
  if (const auto* text = std::get_if<std::string>(&outcome)) return "error: " + *text;
  std::string out = "entries:";
  for (const ModelEntry& e : std::get<0>(outcome))
    out += " [" + e.name + "] (" + std::to_string(e.contents.size()) + " bytes)";
  return out;
}

// True when the text is one the reader may fail with.
inline bool is_reader_failure_text(std::string_view text) {
  const std::string_view CONTEXT = "reading the payload: ";
  const bool in_context = starts_with(text, CONTEXT);
  const std::string_view inner = in_context ? text.substr(CONTEXT.size()) : text;
  // Faults of the gzip layer: met by the first read (the header's) only in
  // context, the others either way.
  if (inner == "invalid gzip header" || inner == "gzip header field too long") return in_context;
  if (inner == "corrupt gzip stream does not have a matching checksum" || inner == "corrupt deflate stream" ||
      inner == "incomplete deflate stream")
    return true;
  if (in_context) return false;
  // Faults of a record, never in context.
  if (text == "failed to fill whole buffer") return true;
  if (starts_with(text, "the payload holds an unsafe path ")) return true;
  if (starts_with(text, "incomplete utf-8 byte sequence from index ")) return true;
  return starts_with(text, "invalid utf-8 sequence of ") && text.find(" bytes from index ") != std::string_view::npos;
}

// What every successful read promises: names that are valid UTF-8 and safe.
inline void check_entries_safe(const Payload& payload) {
  for (const PayloadEntry& e : payload) {
    check(is_valid_utf8(e.name), "an entry's name is valid UTF-8", e.name);
    check(!is_unsafe_path(e.name), "an entry's name passes is_unsafe_path", e.name);
    check(model_name_is_safe(e.name), "an entry's name keeps the name rules", e.name);
  }
}

}  // namespace vesko::fuzz
