#include "base/json_reader.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/hex.h"
#include "base/utf8.h"

namespace vesko {
namespace {

// At most this many arrays and objects inside one another: plenty for the
// flat documents read here, and a bound on what a hostile one can build.
constexpr std::size_t MAX_DEPTH = 64;

constexpr int END = -1;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// The stream's bytes one at a time, with the position of the last one taken.
// Nothing is read from the stream before it is needed, so a fault ends the
// reading where it is.
class Input {
 public:
  explicit Input(ByteSource& stream) : stream_(stream) {}

  // The next byte without taking it, or END at the end of the stream or
  // after a failure to read it.
  int peek() {
    if (next_ == filled_ && !refill()) return END;
    return static_cast<unsigned char>(buffer_[next_]);
  }
  // Takes the byte peek() just returned.
  void take() {
    if (after_line_feed_) {
      ++last_.line;
      last_.column = 0;
    }
    ++last_.column;
    after_line_feed_ = buffer_[next_++] == '\n';
  }
  // peek() and take() at once.
  int next() {
    const int byte = peek();
    if (byte != END) take();
    return byte;
  }

  Position last() const { return last_; }
  std::optional<SetupError>& error() { return error_; }

 private:
  bool refill() {
    if (ended_) return false;
    auto n = stream_.read(buffer_);
    if (!n) error_ = std::move(n.error());
    next_ = 0;
    filled_ = n ? *n : 0;
    ended_ = filled_ == 0;
    return !ended_;
  }

  ByteSource& stream_;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  std::optional<SetupError> error_;
  Position last_;
  bool after_line_feed_ = false;
};

// Why a token could not be read.
enum class Fault {
  EndInToken,   // the text ends inside a number or a literal
  EndInString,  // the text ends inside a string
  StrayByte,    // a byte that begins no token
  BrokenLiteral,
  InvalidNumber,
  ControlCharacter,
  InvalidUnicode,
  InvalidEscape,
};

struct Token {
  enum Kind {
    Faulty,
    End,
    BeginArray,
    EndArray,
    BeginObject,
    EndObject,
    Colon,
    Comma,
    String,
    Number,
    True,
    False,
    Null,
  };
  Kind kind = End;
  Position start;  // where the token begins, or the last byte at the end
  Fault fault = Fault::StrayByte;
  Position fault_at;  // the byte that broke the token off
  std::string text;   // a string's value, a number's spelling
};

// What the reader expects where a token stands, which names a fault there.
enum class Expecting { Value, ArrayNext, ObjectKey, ObjectColon, ObjectNext, Nothing };

bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }

class Reader {
 public:
  explicit Reader(ByteSource& stream) : input_(stream) {}

  Result<JsonValue> read() {
    JsonValue root;
    if (read_value(next_token(), 0, root)) {
      if (Token after = next_token(); after.kind != Token::End) fail_at(after, Expecting::Nothing);
    }
    if (input_.error()) return std::unexpected(std::move(*input_.error()));
    if (failure_) return std::unexpected(std::move(*failure_));
    return root;
  }

 private:
  // --- tokens ---------------------------------------------------------------

  Token next_token() {
    int byte = input_.peek();
    while (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') {
      input_.take();
      byte = input_.peek();
    }
    Token token;
    if (byte != END) input_.take();
    token.start = input_.last();
    switch (byte) {
      case END: token.kind = Token::End; break;
      case '[': token.kind = Token::BeginArray; break;
      case ']': token.kind = Token::EndArray; break;
      case '{': token.kind = Token::BeginObject; break;
      case '}': token.kind = Token::EndObject; break;
      case ':': token.kind = Token::Colon; break;
      case ',': token.kind = Token::Comma; break;
      case 't': read_literal(token, "true", Token::True); break;
      case 'f': read_literal(token, "false", Token::False); break;
      case 'n': read_literal(token, "null", Token::Null); break;
      case '"': read_string(token); break;
      default:
        if (byte == '-' || is_digit(byte)) {
          read_number(token, byte);
        } else {
          broken(token, Fault::StrayByte);
        }
    }
    return token;
  }

  // Marks the token faulty at the byte just taken.
  void broken(Token& token, Fault fault) {
    token.kind = Token::Faulty;
    token.fault = fault;
    token.fault_at = input_.last();
  }

  // Takes the next byte; at the end of the text the token is broken off.
  bool take_within(Token& token, int& byte, Fault at_end) {
    byte = input_.next();
    if (byte == END) broken(token, at_end);
    return byte != END;
  }

  void read_literal(Token& token, std::string_view word, Token::Kind kind) {
    for (const char expected : word.substr(1)) {
      int byte;
      if (!take_within(token, byte, Fault::EndInToken)) return;
      if (byte != expected) return broken(token, Fault::BrokenLiteral);
    }
    token.kind = kind;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, ending before the first
  // byte that does not continue it.
  void read_number(Token& token, int first) {
    std::string& text = token.text;
    text.push_back(static_cast<char>(first));
    // Takes one digit that must come next, then any that follow.
    const auto digits = [&] {
      int byte;
      if (!take_within(token, byte, Fault::EndInToken)) return false;
      if (!is_digit(byte)) {
        broken(token, Fault::InvalidNumber);
        return false;
      }
      text.push_back(static_cast<char>(byte));
      while (is_digit(input_.peek())) text.push_back(static_cast<char>(input_.next()));
      return true;
    };
    if (first == '-') {
      if (input_.peek() == '0') {
        text.push_back(static_cast<char>(input_.next()));
      } else if (!digits()) {
        return;
      }
    } else if (first != '0') {
      while (is_digit(input_.peek())) text.push_back(static_cast<char>(input_.next()));
    }
    if (input_.peek() == '.') {
      text.push_back(static_cast<char>(input_.next()));
      if (!digits()) return;
    }
    if (const int e = input_.peek(); e == 'e' || e == 'E') {
      text.push_back(static_cast<char>(input_.next()));
      if (const int sign = input_.peek(); sign == '+' || sign == '-') text.push_back(static_cast<char>(input_.next()));
      if (!digits()) return;
    }
    token.kind = Token::Number;
  }

  void read_string(Token& token) {
    std::string& text = token.text;
    for (;;) {
      int byte;
      if (!take_within(token, byte, Fault::EndInString)) return;
      if (byte == '"') break;
      if (byte < 0x20) return broken(token, Fault::ControlCharacter);
      if (byte == '\\') {
        if (!read_escape(token)) return;
        continue;
      }
      text.push_back(static_cast<char>(byte));
      if (byte < 0x80) continue;
      const Utf8Lead lead = utf8_lead(static_cast<std::uint8_t>(byte));
      if (lead.continuations < 0) return broken(token, Fault::InvalidUnicode);
      for (int i = 0; i < lead.continuations; ++i) {
        if (!take_within(token, byte, Fault::EndInString)) return;
        const int low = i == 0 ? lead.first_low : 0x80, high = i == 0 ? lead.first_high : 0xBF;
        if (byte < low || byte > high) return broken(token, Fault::InvalidUnicode);
        text.push_back(static_cast<char>(byte));
      }
    }
    token.kind = Token::String;
  }

  // After a backslash.
  bool read_escape(Token& token) {
    int byte;
    if (!take_within(token, byte, Fault::EndInString)) return false;
    static constexpr std::string_view FROM = "\"\\/bfnrt", TO = "\"\\/\b\f\n\r\t";
    if (const auto simple = FROM.find(static_cast<char>(byte)); simple != std::string_view::npos) {
      token.text.push_back(TO[simple]);
      return true;
    }
    if (byte != 'u') {
      broken(token, Fault::InvalidEscape);
      return false;
    }
    auto code_point = read_hex4(token);
    if (!code_point) return false;
    if (*code_point >= 0xDC00 && *code_point <= 0xDFFF) {
      broken(token, Fault::InvalidUnicode);  // a low surrogate with no high one before it
      return false;
    }
    if (*code_point >= 0xD800 && *code_point <= 0xDBFF) {
      // A high surrogate needs "\u" and a low surrogate right after it.
      for (const char expected : {'\\', 'u'}) {
        if (!take_within(token, byte, Fault::EndInString)) return false;
        if (byte != expected) {
          broken(token, Fault::InvalidUnicode);
          return false;
        }
      }
      const auto low = read_hex4(token);
      if (!low) return false;
      if (*low < 0xDC00 || *low > 0xDFFF) {
        broken(token, Fault::InvalidUnicode);
        return false;
      }
      code_point = 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(token.text, *code_point);
    return true;
  }

  std::optional<std::uint32_t> read_hex4(Token& token) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int byte;
      if (!take_within(token, byte, Fault::EndInString)) return std::nullopt;
      const int digit = hex_digit_value(byte);
      if (digit < 0) {
        broken(token, Fault::InvalidEscape);
        return std::nullopt;
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // --- values ---------------------------------------------------------------

  // Reads the value that `token` begins into `value`, `depth` arrays and
  // objects deep; false after a failure.
  bool read_value(Token token, std::size_t depth, JsonValue& value) {
    switch (token.kind) {
      case Token::String: value = JsonValue(std::move(token.text)); return true;
      case Token::Number: value = JsonValue(number_value(token.text)); return true;
      case Token::True: value = JsonValue(true); return true;
      case Token::False: value = JsonValue(false); return true;
      case Token::Null: value = JsonValue(); return true;
      case Token::BeginArray:
      case Token::BeginObject:
        if (depth == MAX_DEPTH) {
          fail(token.start, "nested more than " + std::to_string(MAX_DEPTH) + " deep");
          return false;
        }
        return token.kind == Token::BeginArray ? read_array(depth + 1, value) : read_object(depth + 1, value);
      default: fail_at(token, Expecting::Value); return false;
    }
  }

  bool read_array(std::size_t depth, JsonValue& value) {
    JsonValue::Array items;
    Token token = next_token();
    if (token.kind != Token::EndArray) {
      for (;;) {
        if (!read_value(std::move(token), depth, items.emplace_back())) return false;
        token = next_token();
        if (token.kind == Token::EndArray) break;
        if (token.kind != Token::Comma) return fail_at(token, Expecting::ArrayNext);
        token = next_token();
      }
    }
    value = JsonValue(std::move(items));
    return true;
  }

  bool read_object(std::size_t depth, JsonValue& value) {
    JsonValue::Object members;
    Token token = next_token();
    if (token.kind != Token::EndObject) {
      for (;;) {
        if (token.kind != Token::String) return fail_at(token, Expecting::ObjectKey);
        JsonMember& member = members.emplace_back();
        member.name = std::move(token.text);
        if (token = next_token(); token.kind != Token::Colon) return fail_at(token, Expecting::ObjectColon);
        if (!read_value(next_token(), depth, member.value)) return false;
        token = next_token();
        if (token.kind == Token::EndObject) break;
        if (token.kind != Token::Comma) return fail_at(token, Expecting::ObjectNext);
        token = next_token();
      }
    }
    value = JsonValue(std::move(members));
    return true;
  }

  // The program reads no number's value, and JSON sets no range: one beyond
  // a double is zero, keeping its sign.
  static double number_value(const std::string& text) {
    const double value = std::strtod(text.c_str(), nullptr);
    return std::isinf(value) ? std::copysign(0.0, value) : value;
  }

  // --- failures -------------------------------------------------------------

  // Always false, for the caller to return.
  bool fail_at(const Token& token, Expecting expecting) {
    if (token.kind == Token::End) return fail(token.start, end_of_text(expecting));
    if (token.kind != Token::Faulty) return fail(token.start, misplaced(expecting, false));
    switch (token.fault) {
      case Fault::EndInString: return fail(token.fault_at, "EOF while parsing a string");
      case Fault::EndInToken: return fail(token.fault_at, end_of_text(expecting));
      default: break;
    }
    if (expecting == Expecting::Nothing) return fail(token.fault_at, "trailing characters");
    switch (token.fault) {
      case Fault::InvalidNumber: return fail(token.fault_at, "invalid number");
      case Fault::ControlCharacter:
        return fail(token.fault_at, "control character (\\u0000-\\u001F) found while parsing a string");
      case Fault::InvalidUnicode: return fail(token.fault_at, "invalid unicode code point");
      case Fault::InvalidEscape: return fail(token.fault_at, "invalid escape");
      default: return fail(token.fault_at, misplaced(expecting, token.fault == Fault::BrokenLiteral));
    }
  }

  static std::string end_of_text(Expecting expecting) {
    switch (expecting) {
      case Expecting::ArrayNext: return "EOF while parsing a list";
      case Expecting::ObjectKey:
      case Expecting::ObjectColon:
      case Expecting::ObjectNext: return "EOF while parsing an object";
      default: return "EOF while parsing a value";
    }
  }

  static std::string misplaced(Expecting expecting, bool broken_literal) {
    switch (expecting) {
      case Expecting::ArrayNext: return "expected `,` or `]`";
      case Expecting::ObjectKey: return "key must be a string";
      case Expecting::ObjectColon: return "expected `:`";
      case Expecting::ObjectNext: return "expected `,` or `}`";
      case Expecting::Nothing: return "trailing characters";
      default: return broken_literal ? "expected ident" : "expected value";
    }
  }

  bool fail(Position at, const std::string& description) {
    failure_ = SetupError::from_cause("Failed to read JSON: " + description + " at line " + std::to_string(at.line) +
                                      " column " + std::to_string(at.column));
    return false;
  }

  Input input_;
  std::optional<SetupError> failure_;
};

}  // namespace

Result<JsonValue> read_json(ByteSource& stream) { return Reader(stream).read(); }

Result<JsonValue> read_json_text(std::string_view text) {
  TextSource stream(text);
  return read_json(stream);
}

}  // namespace vesko
