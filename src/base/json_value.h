#pragma once
// A JSON value as read from a document: null, a boolean, a number, a string,
// an array or an object. Read-only once built; the reader is its only maker
// besides tests.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesko {

struct JsonMember;

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  // Members in the order of the text; a name may repeat.
  using Object = std::vector<JsonMember>;

  JsonValue() = default;  // null
  explicit JsonValue(bool value) : value_(value) {}
  explicit JsonValue(double value) : value_(value) {}
  explicit JsonValue(std::string value) : value_(std::move(value)) {}
  // Defined where JsonMember is complete, as a vector of it must be.
  explicit JsonValue(Array value);
  explicit JsonValue(Object value);

  bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
  bool is_boolean() const { return std::holds_alternative<bool>(value_); }
  bool is_number() const { return std::holds_alternative<double>(value_); }
  bool is_string() const { return std::holds_alternative<std::string>(value_); }
  bool is_array() const { return std::holds_alternative<Array>(value_); }
  bool is_object() const { return std::holds_alternative<Object>(value_); }

  // Each of these is for a value of its kind only.
  bool boolean() const { return std::get<bool>(value_); }
  double number() const { return std::get<double>(value_); }
  const std::string& string() const { return std::get<std::string>(value_); }
  const Array& items() const { return std::get<Array>(value_); }
  const Object& members() const { return std::get<Object>(value_); }

  // The member of that name (the last one when the name repeats, as the
  // later one overrides), or nullptr when there is none or this is no object.
  const JsonValue* find(std::string_view name) const;

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> value_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

inline JsonValue::JsonValue(Array value) : value_(std::move(value)) {}
inline JsonValue::JsonValue(Object value) : value_(std::move(value)) {}

inline const JsonValue* JsonValue::find(std::string_view name) const {
  if (!is_object()) return nullptr;
  const Object& object = members();
  for (auto member = object.rbegin(); member != object.rend(); ++member) {
    if (member->name == name) return &member->value;
  }
  return nullptr;
}

}  // namespace vesko
