#include "payload/reader.h"

#include "payload/embedded.h"

namespace vesko {

Result<Payload> read_payload() { return read_payload_from(PAYLOAD_BYTES); }

Result<Payload> read_payload_from(std::span<const unsigned char>) { return Payload{}; }

bool is_unsafe_path(std::string_view) { return false; }

}  // namespace vesko
