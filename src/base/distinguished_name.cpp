#include "base/distinguished_name.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/hex.h"

namespace vesko {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> SHORT_NAMES{{
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.6", "C"},
    {"2.5.4.9", "STREET"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"0.9.2342.19200300.100.1.1", "UID"},
}};

std::string_view type_name(std::string_view oid) {
  for (const auto& [dotted, name] : SHORT_NAMES) {
    if (dotted == oid) return name;
  }
  return oid;
}

// RFC 4514, 2.4: the characters that would end or split the value are
// escaped, and so are a leading '#' or space, a trailing space and NUL.
std::string escaped_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool special = c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' || c == '\\';
    const bool at_edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
    if (c == '\0') {
      out += "\\00";
    } else {
      if (special || at_edge) out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string distinguished_name_text(const DistinguishedName& name) {
  std::string text;
  for (auto relative = name.rbegin(); relative != name.rend(); ++relative) {
    if (!text.empty()) text += ',';
    bool first = true;
    for (const NameAttribute& attribute : *relative) {
      if (!first) text += '+';
      first = false;
      text += type_name(attribute.type);
      text += '=';
      if (attribute.is_text) {
        text += escaped_value(attribute.value);
      } else {
        text += '#';
        text += lower_hex({reinterpret_cast<const unsigned char*>(attribute.value.data()), attribute.value.size()});
      }
    }
  }
  return text;
}

}  // namespace vesko
