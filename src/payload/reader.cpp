#include "payload/reader.h"

#include "payload/embedded.h"
#include "payload/gzip_decoder.h"
#include "payload/parallel_reader.h"
#include "payload/records.h"

namespace vesko {
Result<Payload> read_payload() { return read_payload_from(PAYLOAD_BYTES); }

Result<Payload> read_payload_from(std::span<const unsigned char> bytes) {
  // A payload packed with full flushes between records is read in parts,
  // side by side; whatever that way cannot read is read again from the start
  // in one pass, which alone decides what is wrong with it.
  if (auto in_parts = read_payload_in_parts(bytes, parallel_parts_for(bytes.size()))) return std::move(*in_parts);
  GzipDecoder decoder(bytes);
  Payload payload;
  if (auto ended = records::read_records(decoder, payload.entries); !ended)
    return std::unexpected(std::move(ended.error()));
  return payload;
}

bool is_unsafe_path(std::string_view name) {
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    const std::string_view piece = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // ':' makes drive and stream forms (c:x, a:stream); '\' is a separator on
  // Windows, so a name holding one could climb out of the install folder.
  return name.find_first_of(":\\") != std::string_view::npos;
}

}  // namespace vesko
