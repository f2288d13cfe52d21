#pragma once
// Reads one JSON value straight from a byte stream (an HTTP body) or from
// text, without exceptions. Only blanks, tabs, line feeds and carriage returns
// may surround the value, and a leading byte-order mark is refused. Arrays and
// objects nest at most 64 deep; a number beyond the range of a double is read
// as zero (the program reads only strings, and JSON sets no range).

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/byte_source.h"
#include "base/setup_error.h"

namespace vesko {

// The value, or "Failed to read JSON: {description} at line {l} column {c}";
// a failure of the stream itself is returned as it is.
Result<nlohmann::json> read_json(ByteSource& stream);
Result<nlohmann::json> read_json_text(std::string_view text);

}  // namespace vesko
