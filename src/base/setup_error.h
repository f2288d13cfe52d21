#pragma once
// The program's one error value: a chain of texts, innermost cause first,
// each context message laid over it. Errors travel up as values inside
// std::expected and are printed once, by setup_main.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

// A failure reported by the operating system: its code and the system's own
// words for it (trailing white space already removed).
struct OsError {
  int code = 0;
  std::string text;
};

// The program's own outcomes that a caller must tell apart from other
// failures; asked for with kind(), never read from the text.
enum class ErrorKind {
  Other,
  NotSigned,       // a signature that is no signature, or one by none of the keys
  TooLarge,        // more arrived than the program reads of it
  TimedOut,        // a request's time limit ran out
  DigestMismatch,  // a downloaded file whose digest is not the one asked for
};

class SetupError {
 public:
  // A chain whose only link is a message.
  static SetupError msg(std::string text);
  // The same, of a kind a caller may ask for.
  static SetupError msg(std::string text, ErrorKind kind);
  // A chain whose only link is an underlying failure, with no message of its own.
  static SetupError from_cause(OsError cause);
  // A failure of a facility that has no OS code (zlib, UTF-8, JSON, HTTP).
  static SetupError from_cause(std::string facility_text);
  // The same, of a kind a caller may ask for.
  static SetupError from_cause(std::string facility_text, ErrorKind kind);

  // Lays a context message over the chain; the new text becomes the outermost link.
  SetupError context(std::string text) &&;
  // Adds what the failure left behind, rendered after the whole chain as
  // "; {text}" (a later note after an earlier one).
  SetupError note(std::string text) &&;

  // Whether `text` is one of the notes.
  bool has_note(std::string_view text) const;

  // The links outermost first, joined with ": ". An OS link renders as
  // "{text} (os error {code})".
  std::string render() const;

  // The innermost link's OS code, when that link is an OS failure.
  std::optional<int> os_code() const;

  // What the innermost failure was, where the program made it of a kind;
  // contexts laid over it keep it.
  ErrorKind kind() const { return kind_; }

 private:
  struct Link {
    std::string text;
    std::optional<int> os_code;
  };
  explicit SetupError(Link innermost) { links_.push_back(std::move(innermost)); }
  std::vector<Link> links_;  // innermost first
  std::vector<std::string> notes_;
  ErrorKind kind_ = ErrorKind::Other;
};

// std::expected under a name of ours, so that a result nobody looks at does
// not compile silently: a failure dropped on the floor is a failure unseen.
template <class T>
class [[nodiscard]] Result : public std::expected<T, SetupError> {
 public:
  using std::expected<T, SetupError>::expected;
  Result(std::expected<T, SetupError> plain) : std::expected<T, SetupError>(std::move(plain)) {}
};
using Status = Result<void>;

// Lays a context over the error of a failed result and passes success through.
template <class T>
Result<T> with_context(Result<T> result, std::string text) {
  if (!result) return std::unexpected(std::move(result.error()).context(std::move(text)));
  return result;
}

// The value of a successful result, taken out of it (nothing for a Status);
// VESKO_TRY's second half.
template <class T>
T take_value(Result<T> &&result) {
  return std::move(*result);
}
inline void take_value(Status &&) {}

// Evaluates a Result; on failure returns its error from the enclosing
// function (which returns a Result or Status), else yields its value:
//   auto bytes = VESKO_TRY(platform::read_file(path));
//   VESKO_TRY(platform::create_directories(folder));
// A GNU statement expression, as g++ and clang both take.
#define VESKO_TRY(...)                                                                    \
  ({                                                                                      \
    auto vesko_try_result_ = (__VA_ARGS__);                                               \
    if (!vesko_try_result_) return std::unexpected(std::move(vesko_try_result_.error())); \
    ::vesko::take_value(std::move(vesko_try_result_));                                    \
  })

inline std::unexpected<SetupError> fail(std::string message) {
  return std::unexpected(SetupError::msg(std::move(message)));
}
inline std::unexpected<SetupError> fail(std::string message, ErrorKind kind) {
  return std::unexpected(SetupError::msg(std::move(message), kind));
}

}  // namespace vesko
