#pragma once
// A small JSON reader for the files the clinic writes (trial sidecars,
// session and subject files). Input is untrusted: the text and the nesting
// depth are bounded, and every failure is a false return, never a throw.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace clinic {

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type() const { return type_; }
  bool IsObject() const { return type_ == Type::kObject; }
  bool IsArray() const { return type_ == Type::kArray; }

  // The member `key` of an object; a null value when absent or not an object.
  const JsonValue& operator[](std::string_view key) const;
  const std::vector<JsonValue>& Items() const { return items_; }
  const std::map<std::string, JsonValue, std::less<>>& Members() const { return members_; }

  // The value, or `fallback` for another type.
  std::string String(std::string fallback = {}) const;
  double Number(double fallback) const;
  bool Bool(bool fallback) const;

 private:
  friend class JsonParser;
  Type type_ = Type::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue, std::less<>> members_;
};

inline constexpr size_t kJsonMaxDepth = 32;
inline constexpr size_t kJsonMaxBytes = size_t{4} << 20;

// Parses one JSON value with only white space around it. False with a short
// reason on malformed text, too deep nesting or more than kJsonMaxBytes.
bool ParseJson(std::string_view text, JsonValue& value, std::string& error);

}  // namespace clinic
