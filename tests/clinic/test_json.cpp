// The JSON reader of the clinic's own files: what it takes and what it
// refuses, with the bounds on nesting and size.
#include <gtest/gtest.h>

#include "clinic/json.h"

namespace {

using clinic::JsonValue;
using clinic::ParseJson;

// A leading byte-order mark and surrounding whitespace are accepted. A surrogate pair is joined
// into one four-byte UTF-8 character, and the lone high surrogate at the end of "s" becomes
// U+FFFD, as the expected bytes show.
TEST(Json, ValuesEscapesAndSurrogates) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(ParseJson("\xEF\xBB\xBF {\"a\": [1, -2.5e3, true, null], \"s\": \"x\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00\\ud800\","
                        " \"o\": {\"k\": false}} ",
                        v, error))
      << error;
  ASSERT_EQ(v["a"].Items().size(), 4u);
  EXPECT_EQ(v["a"].Items()[1].Number(0), -2500);
  EXPECT_TRUE(v["a"].Items()[2].Bool(false));
  EXPECT_EQ(v["s"].String(), "x\"\\/\n\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_FALSE(v["o"]["k"].Bool(true));
  // Indexing a missing key gives a value whose accessors return the caller's fallback, and
  // indexing that value again does too, so lookups can be chained without checks.
  EXPECT_EQ(v["missing"]["deeper"].Number(7), 7);
  // A value of the wrong type also returns the fallback rather than failing.
  EXPECT_EQ(v["a"].String("fallback"), "fallback");
}

TEST(Json, MalformedDeepOrLargeTextIsRefused) {
  // Depth 32 passes and depth 40 is refused, so the nesting limit lies between them.
  const std::string deep_ok = std::string(32, '[') + std::string(32, ']');
  const std::string too_deep = std::string(40, '[') + std::string(40, ']');
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"", false},          {"{", false},          {"{\"a\":}", false},   {"[1,]", false},
      {"\"\x01\"", false},  {"\"\\x\"", false},    {"\"\\u12\"", false},  {"1 2", false},
      {"nul", false},       {"1e999", false},      {"NaN", false},        {"{\"a\" 1}", false},
      {deep_ok, true},      {too_deep, false},     {"[]", true},          {"{}", true},
      {std::string(clinic::kJsonMaxBytes + 1, ' '), false},
  };
  for (const auto& c : cases) {
    JsonValue v;
    std::string error;
    EXPECT_EQ(ParseJson(c.text, v, error), c.ok) << c.text.substr(0, 40);
    // Each refusal must carry a message, and each success must leave the error empty.
    EXPECT_EQ(error.empty(), c.ok) << c.text.substr(0, 40);
  }
}

}  // namespace
