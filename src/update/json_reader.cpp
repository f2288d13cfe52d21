#include "update/json_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vesko {
namespace {

using nlohmann::json;

// At most this many arrays and objects inside one another: plenty for the
// flat documents read here, and a bound on what a hostile one can build.
constexpr std::size_t MAX_DEPTH = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// How much of `text` the parser reads as one number, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
// stopping where the grammar does; 0 where it would fail inside the number.
std::size_t json_number_length(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return 0;
  }
  if (i < text.size() && text[i] == '.' && (++i, !digits())) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  return i;
}

// Pulls bytes from the stream as the parser asks for them, counting lines on
// the way so a failure can say where it happened without keeping the text.
//
// A number too large for a double (1e999999) is valid JSON that the parser
// refuses; the program reads only strings, so such a number is handed to the
// parser as a zero of the same length (every position stays where it is).
// That needs the whole number before its first byte is handed out: numbers
// outside strings are read ahead.
class PullSource {
 public:
  explicit PullSource(ByteSource& stream) : stream_(stream) {}

  bool at_end() {
    if (number_next_ < number_.size()) return false;
    if (!fill()) return true;
    if (!in_string_ && (buffer_[next_] == '-' || is_digit(buffer_[next_]))) read_number();
    return false;
  }
  char current() const { return number_next_ < number_.size() ? number_[number_next_] : buffer_[next_]; }
  void advance() {
    unsigned char byte;
    if (number_next_ < number_.size()) {
      byte = static_cast<unsigned char>(number_[number_next_++]);
    } else {
      byte = static_cast<unsigned char>(buffer_[next_++]);
      follow_strings(byte);
    }
    if (delivered_ < BOM.size() && byte == BOM[delivered_]) ++bom_bytes_;
    ++delivered_;
    last_was_nul_ = byte == 0;
    if (byte == '\n') {
      previous_newline_ = last_newline_;
      last_newline_ = delivered_;
      ++newlines_;
    }
  }

  bool ended() const { return ended_; }
  std::size_t delivered() const { return delivered_; }
  bool began_with_bom() const { return bom_bytes_ == BOM.size(); }
  bool last_was_nul() const { return last_was_nul_; }
  std::optional<SetupError>& error() { return error_; }

  // Line and column of the byte at 1-based `position`, at most one byte back
  // from the last one delivered (the parser looks ahead by one byte at most).
  // A column counts the bytes of its line up to and including that byte.
  std::pair<std::size_t, std::size_t> line_and_column(std::size_t position) const {
    if (last_newline_ < position || last_newline_ == 0) {
      return {newlines_ + 1, position - last_newline_};
    }
    return {newlines_, position - previous_newline_};
  }

 private:
  // Whether a byte of the stream is at buffer_[next_], reading more when needed.
  bool fill() {
    if (next_ < filled_) return true;
    if (ended_) return false;
    auto n = stream_.read(buffer_);
    if (!n) {
      error_ = std::move(n.error());
      ended_ = true;
      return false;
    }
    next_ = 0;
    filled_ = *n;
    if (filled_ == 0) ended_ = true;
    return !ended_;
  }

  // Whether the next byte is inside a string, as the parser will see it for
  // as long as the text is JSON (after a fault nothing more is parsed).
  void follow_strings(unsigned char byte) {
    if (escaped_) {
      escaped_ = false;
    } else if (in_string_ && byte == '\\') {
      escaped_ = true;
    } else if (byte == '"') {
      in_string_ = !in_string_;
    }
  }

  // Takes the run of number characters that starts here into number_, and
  // replaces the number the parser will read at its start when that is
  // beyond the range of a double. Whatever follows in the run is a fault the
  // parser reports where it is.
  void read_number() {
    number_.clear();
    number_next_ = 0;
    while (fill() && is_number_char(buffer_[next_])) number_.push_back(buffer_[next_++]);
    const std::size_t length = json_number_length(number_);
    if (length == 0 || !std::isinf(std::strtod(number_.substr(0, length).c_str(), nullptr))) return;
    // In its place a zero with an exponent ("0e000"), after whose digits the
    // parser stops at anything but a digit, as it did after the original:
    // "1e999e5" stays a fault. "1e309" is the shortest such number, so there
    // is room for "0e0".
    const std::size_t sign = number_.front() == '-' ? 1 : 0;
    number_.replace(sign, 2, "0e");
    std::fill(number_.begin() + static_cast<std::ptrdiff_t>(sign + 2),
              number_.begin() + static_cast<std::ptrdiff_t>(length), '0');
  }

  static constexpr std::array<unsigned char, 3> BOM{0xEF, 0xBB, 0xBF};
  ByteSource& stream_;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  std::optional<SetupError> error_;
  std::string number_;
  std::size_t number_next_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t delivered_ = 0;
  std::size_t bom_bytes_ = 0;
  std::size_t newlines_ = 0;
  std::size_t last_newline_ = 0;
  std::size_t previous_newline_ = 0;
  bool last_was_nul_ = false;
};

// The input iterator the parser reads through; equal to the end iterator
// once the stream is exhausted.
class PullIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  PullIterator() = default;
  explicit PullIterator(PullSource* source) : source_(source) {}
  char operator*() const { return source_->current(); }
  PullIterator& operator++() {
    source_->advance();
    return *this;
  }
  bool operator==(const PullIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return source_ == nullptr || source_->at_end(); }
  PullSource* source_ = nullptr;
};

// Builds the tree from the parser's events and keeps the first failure
// instead of throwing it.
class TreeBuilder {
 public:
  explicit TreeBuilder(const PullSource& source) : source_(source) {}
  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) {
    if (too_deep()) return false;
    stack_.push_back(place(json::object()));
    return true;
  }
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    stack_.push_back(place(json::array()));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    // The message quotes the text last read; it is judged by its own words
    // only, or a document holding "literal; expected" could pass for them.
    std::string what = error.what();
    const std::string quoted = "; last read: '" + token + "'";
    if (const auto at = what.find(quoted); at != std::string::npos) what.replace(at, quoted.size(), "; last read: ''");
    failure_ = Failure{position, token, std::move(what), {}};
    return false;
  }

  struct Failure {
    std::size_t position;
    std::string token;
    std::string what;
    std::string description;  // set when the fault is the builder's own
  };
  json& root() { return root_; }
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  template <class V>
  bool put(V&& value) {
    place(json(std::forward<V>(value)));
    return true;
  }
  json* place(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  // The bracket just read opens one level too many: it is where the text fails.
  bool too_deep() {
    if (stack_.size() < MAX_DEPTH) return false;
    failure_ = Failure{source_.delivered(), {}, {}, "nested more than " + std::to_string(MAX_DEPTH) + " deep"};
    return true;
  }

  const PullSource& source_;
  json root_;
  std::vector<json*> stack_;
  std::string key_;
  std::optional<Failure> failure_;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The parser's messages name what it was reading ("while parsing object
// key"), what it met, and what it expected; this turns them into short
// descriptions of the fault.
std::string describe(const TreeBuilder::Failure& failure, bool at_end_of_input) {
  const std::string_view what = failure.what;
  std::string_view context;
  if (const auto from = what.find("while parsing "); from != std::string_view::npos) {
    const auto start = from + 14;
    context = what.substr(start, what.find(" - ", start) - start);
  }
  if (at_end_of_input) {
    if (contains(what, "missing closing quote")) return "EOF while parsing a string";
    if (context == "array") return "EOF while parsing a list";
    if (context.starts_with("object")) return "EOF while parsing an object";
    return "EOF while parsing a value";
  }
  if (what.ends_with("; expected end of input")) return "trailing characters";
  if (contains(what, "invalid number")) return "invalid number";
  if (contains(what, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (contains(what, "ill-formed UTF-8") || contains(what, "surrogate")) return "invalid unicode code point";
  if (contains(what, "must be followed by 4 hex digits") || contains(what, "after backslash")) return "invalid escape";
  if (context == "object key") return "key must be a string";
  if (context == "object separator") return "expected `:`";
  if (context == "object") return "expected `,` or `}`";
  if (context == "array") return "expected `,` or `]`";
  if (contains(what, "invalid literal") && !failure.token.empty() &&
      std::string_view("tfn").find(failure.token.front()) != std::string_view::npos) {
    return "expected ident";
  }
  return "expected value";
}

SetupError json_error(std::string_view description, std::size_t line, std::size_t column) {
  return SetupError::from_cause("Failed to read JSON: " + std::string(description) + " at line " +
                                std::to_string(line) + " column " + std::to_string(column));
}

}  // namespace

Result<nlohmann::json> read_json(ByteSource& stream) {
  PullSource source(stream);
  TreeBuilder builder(source);
  const bool parsed = json::sax_parse(PullIterator(&source), PullIterator(), &builder);
  if (source.error()) return std::unexpected(std::move(*source.error()));
  // The parser skips a byte-order mark silently; JSON text must not begin with one.
  if (source.began_with_bom()) return std::unexpected(json_error("expected value", 1, 1));
  if (builder.failure()) {
    const auto& failure = *builder.failure();
    if (!failure.description.empty()) {
      const auto [line, column] = source.line_and_column(failure.position);
      return std::unexpected(json_error(failure.description, line, column));
    }
    const bool at_end = source.ended() && failure.position > source.delivered();
    std::size_t position = std::min(failure.position, source.delivered());
    // A whole token that stands in the wrong place is reported where it
    // begins; a malformed one where reading it failed.
    if (!at_end && contains(failure.what, " literal; expected") && !failure.token.empty()) {
      // A number's or a string's token text is just that token; true, false
      // and null are read without a fresh start, so their token text may
      // also hold what came before them (control characters spelled out as
      // <U+000A>): their length is their own.
      std::size_t length = failure.token.size();
      for (const std::string_view literal : {"true", "false", "null"}) {
        if (contains(failure.what, "unexpected " + std::string(literal) + " literal")) length = literal.size();
      }
      if (length <= position) position -= length - 1;
    }
    const auto [line, column] = source.line_and_column(position);
    return std::unexpected(json_error(describe(failure, at_end), line, column));
  }
  if (!parsed) return std::unexpected(json_error("expected value", 1, 1));
  // The parser takes a NUL byte for the end of the input, but JSON text holds
  // none: after the value only white space may follow.
  if (source.last_was_nul()) {
    const auto [line, column] = source.line_and_column(source.delivered());
    return std::unexpected(json_error("trailing characters", line, column));
  }
  return std::move(builder.root());
}

Result<nlohmann::json> read_json_text(std::string_view text) {
  TextSource stream(text);
  return read_json(stream);
}

}  // namespace vesko
