#include "update/json_reader.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vesko {
namespace {

using nlohmann::json;

// Pulls bytes from the stream as the parser asks for them, counting lines on
// the way so a failure can say where it happened without keeping the text.
class PullSource {
 public:
  explicit PullSource(ByteSource& stream) : stream_(stream) {}

  bool at_end() {
    if (next_ < filled_) return false;
    if (ended_) return true;
    auto n = stream_.read(buffer_);
    if (!n) {
      error_ = std::move(n.error());
      ended_ = true;
      return true;
    }
    next_ = 0;
    filled_ = *n;
    if (filled_ == 0) ended_ = true;
    return ended_;
  }
  char current() const { return buffer_[next_]; }
  void advance() {
    const unsigned char byte = static_cast<unsigned char>(buffer_[next_++]);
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
  static constexpr std::array<unsigned char, 3> BOM{0xEF, 0xBB, 0xBF};
  ByteSource& stream_;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  std::optional<SetupError> error_;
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
  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) {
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
    failure_ = Failure{position, token, std::move(what)};
    return false;
  }

  struct Failure {
    std::size_t position;
    std::string token;
    std::string what;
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
  TreeBuilder builder;
  const bool parsed = json::sax_parse(PullIterator(&source), PullIterator(), &builder);
  if (source.error()) return std::unexpected(std::move(*source.error()));
  // The parser skips a byte-order mark silently; JSON text must not begin with one.
  if (source.began_with_bom()) return std::unexpected(json_error("expected value", 1, 1));
  if (builder.failure()) {
    const auto& failure = *builder.failure();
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
