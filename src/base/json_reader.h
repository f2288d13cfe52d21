#pragma once
// Reads one JSON value straight from a byte stream (an HTTP body) or from
// text. Only blanks, tabs, line feeds and carriage returns may surround the
// value; a byte-order mark or a NUL byte is a fault like any other stray
// byte. Arrays and objects nest at most 64 deep; a number beyond the range of
// a double is read as zero (the program reads only strings, and JSON sets no
// range).

#include <string_view>

#include "base/byte_source.h"
#include "base/json_value.h"
#include "base/setup_error.h"

namespace vesko {

// The value, or "Failed to read JSON: {description} at line {l} column {c}"
// where the description is one of:
//   EOF while parsing a value / a list / an object / a string
//   expected value, expected ident, expected `:`, expected `,` or `]`,
//   expected `,` or `}`, key must be a string, trailing characters,
//   invalid number, invalid escape, invalid unicode code point,
//   control character (\u0000-\u001F) found while parsing a string,
//   nested more than 64 deep.
// Lines count from 1; a column counts the bytes of its line up to and
// including the one at fault (a line feed ends its line), so the end of an
// empty text is column 0. A token that stands in the wrong place is reported
// where it begins, a malformed one where it breaks off. A failure of the
// stream itself is returned as it is.
Result<JsonValue> read_json(ByteSource& stream);
Result<JsonValue> read_json_text(std::string_view text);

}  // namespace vesko
