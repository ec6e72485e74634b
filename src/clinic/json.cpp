/*
 * Parses JSON text into a JsonValue tree with a recursive-descent parser. ParseJson checks the
 * size bound, skips a UTF-8 byte order mark and hands the text to a JsonParser. The parser walks
 * the text with one index, keeps the first failure message and returns false up the recursion. The
 * accessors then read the tree, giving a shared null value or the caller's fallback for a missing
 * member or a wrong type.
 */
#include "clinic/json.h"

#include <charconv>
#include <cmath>

#include "sistem_my/utf8.h"

namespace clinic {

const JsonValue& JsonValue::operator[](std::string_view key) const {
  // One static null serves every missing key, so the returned reference stays valid after the
  // call.
  static const JsonValue kNull;
  if (type_ != Type::kObject) return kNull;
  const auto it = members_.find(key);
  return it == members_.end() ? kNull : it->second;
}

std::string JsonValue::String(std::string fallback) const {
  return type_ == Type::kString ? string_ : fallback;
}

double JsonValue::Number(double fallback) const { return type_ == Type::kNumber ? number_ : fallback; }

bool JsonValue::Bool(bool fallback) const { return type_ == Type::kBool ? bool_ : fallback; }

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  bool Parse(JsonValue& v, std::string& error) {
    // Fail keeps only the first message, which is set at the innermost failure, so the reported
    // reason is the most specific one.
    if (!Value(v, 0)) {
      error = error_.empty() ? "malformed JSON" : error_;
      return false;
    }
    Space();
    if (i_ != s_.size()) {
      error = "text after the JSON value";
      return false;
    }
    return true;
  }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool Literal(std::string_view word) {
    // substr clamps at the end of the text, so a truncated word such as "tru" compares unequal and
    // fails.
    if (s_.substr(i_, word.size()) != word) return Fail("malformed JSON");
    i_ += word.size();
    return true;
  }
  bool Hex4(uint32_t& cp) {
    // Exactly four hex digits, in either case, are needed; for example "00e9" gives 0xE9.
    if (i_ + 4 > s_.size()) return Fail("malformed JSON string");
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<uint32_t>(c - 'A' + 10);
      else return Fail("malformed JSON string");
    }
    return true;
  }
  bool String(std::string& out) {
    ++i_;  // the opening quote
    for (;;) {
      if (i_ >= s_.size()) return Fail("unterminated JSON string");
      const char c = s_[i_++];
      if (c == '"') return true;
      // Raw bytes below 0x20 fail, since JSON requires them escaped. Bytes of 0x80 and up are
      // copied without any UTF-8 check.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a JSON string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return Fail("unterminated JSON string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            uint32_t low = 0;
            if (!Hex4(low)) return false;
            // If the second escape is not a low surrogate, U+FFFD is written, and the second
            // escape is consumed either way.
            cp = low >= 0xDC00 && low < 0xE000 ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          sistem_my::Utf8Append(out, cp);
          break;
        }
        default:
          return Fail("malformed JSON escape");
      }
    }
  }
  bool Number(double& v) {
    const size_t start = i_;
    while (i_ < s_.size() && (std::string_view("+-.eE0123456789").find(s_[i_]) != std::string_view::npos)) ++i_;
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    const auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || !std::isfinite(v)) return Fail("malformed JSON number");
    return true;
  }
  bool Value(JsonValue& v, size_t depth) {
    // Depth grows by one per array or object level. Nesting beyond kJsonMaxDepth fails before
    // recursing further, which bounds the stack.
    if (depth > kJsonMaxDepth) return Fail("JSON nested too deeply");
    Space();
    if (i_ >= s_.size()) return Fail("unexpected end of JSON");
    const char c = s_[i_];
    if (c == '{') {
      v.type_ = JsonValue::Type::kObject;
      ++i_;
      Space();
      // An empty object is accepted, but a trailing comma such as {"a":1,} fails, because a key's
      // quote is expected next.
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return true;
      }
      for (;;) {
        Space();
        if (i_ >= s_.size() || s_[i_] != '"') return Fail("malformed JSON object");
        std::string key;
        if (!String(key)) return false;
        Space();
        if (i_ >= s_.size() || s_[i_] != ':') return Fail("malformed JSON object");
        ++i_;
        JsonValue member;
        if (!Value(member, depth + 1)) return false;
        // A repeated key keeps its last value.
        v.members_.insert_or_assign(std::move(key), std::move(member));
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return true;
        }
        return Fail("malformed JSON object");
      }
    }
    if (c == '[') {
      v.type_ = JsonValue::Type::kArray;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return true;
      }
      for (;;) {
        JsonValue item;
        // After a comma a value is required, so "[1,]" fails: the ']' is read as a malformed
        // number.
        if (!Value(item, depth + 1)) return false;
        v.items_.push_back(std::move(item));
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return true;
        }
        return Fail("malformed JSON array");
      }
    }
    if (c == '"') {
      v.type_ = JsonValue::Type::kString;
      return String(v.string_);
    }
    if (c == 't') {
      v.type_ = JsonValue::Type::kBool;
      v.bool_ = true;
      return Literal("true");
    }
    if (c == 'f') {
      v.type_ = JsonValue::Type::kBool;
      return Literal("false");
    }
    // null needs no assignment, because every value parsed here starts as a default JsonValue of
    // type kNull.
    if (c == 'n') return Literal("null");
    v.type_ = JsonValue::Type::kNumber;
    return Number(v.number_);
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string error_;
};

bool ParseJson(std::string_view text, JsonValue& value, std::string& error) {
  // Clears any earlier tree, so members from a previous parse never mix in.
  value = JsonValue();
  if (text.size() > kJsonMaxBytes) {
    error = "JSON text too long";
    return false;
  }
  // The three-byte UTF-8 byte order mark is skipped; the size bound is checked on the text with
  // it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return JsonParser(text).Parse(value, error);
}

}  // namespace clinic
