#include "base/setup_error.h"

#include <string>

namespace vesko {

SetupError SetupError::msg(std::string text) { return SetupError(Link{std::move(text), std::nullopt}); }

SetupError SetupError::msg(std::string text, ErrorKind kind) {
  SetupError error = msg(std::move(text));
  error.kind_ = kind;
  return error;
}

SetupError SetupError::from_cause(OsError cause) { return SetupError(Link{std::move(cause.text), cause.code}); }

SetupError SetupError::from_cause(std::string facility_text) {
  return SetupError(Link{std::move(facility_text), std::nullopt});
}

SetupError SetupError::from_cause(std::string facility_text, ErrorKind kind) {
  SetupError error = from_cause(std::move(facility_text));
  error.kind_ = kind;
  return error;
}

SetupError SetupError::context(std::string text) && {
  links_.push_back(Link{std::move(text), std::nullopt});
  return std::move(*this);
}

SetupError SetupError::note(std::string text) && {
  notes_.push_back(std::move(text));
  return std::move(*this);
}

bool SetupError::has_note(std::string_view text) const {
  for (const std::string& note : notes_) {
    if (note == text) return true;
  }
  return false;
}

std::string SetupError::render() const {
  std::string out;
  for (auto link = links_.rbegin(); link != links_.rend(); ++link) {
    if (!out.empty()) out += ": ";
    out += link->text;
    if (link->os_code) out += " (os error " + std::to_string(*link->os_code) + ")";
  }
  for (const std::string& note : notes_) out += "; " + note;
  return out;
}

std::optional<int> SetupError::os_code() const { return links_.front().os_code; }

}  // namespace vesko
