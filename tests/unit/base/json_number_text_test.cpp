#include "base/json_number_text.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A rewrite of another program's document changes only the layout: numbers keep their text
// wherever they sit, integers read as integers.
TEST(JsonNumberText, NumbersComeBackAsTheyWereWritten) {
  const struct {
    const char* name;
    std::string text;
    std::string pretty;
  } rows[] = {
      {"a fraction with a trailing zero", "1.10", "1.10"},
      {"an exponent", "1e2", "1e2"},
      {"a capital exponent with a sign", "-2.5E-3", "-2.5E-3"},
      {"an integer beyond 64 bits", "12345678901234567890123", "12345678901234567890123"},
      {"integers as integers", R"([0,-7,18446744073709551615])", "[\n  0,\n  -7,\n  18446744073709551615\n]"},
      {"nested, the keys sorted", R"({"b":{"x":[1.0,{"z":0.10}]},"a":100.000})",
       "{\n  \"a\": 100.000,\n  \"b\": {\n    \"x\": [\n      1.0,\n      {\n        \"z\": 0.10\n      }\n    ]\n  }\n}"},
      {"empty containers and texts", R"({"e":{},"l":[],"t":"1.10","n":null})",
       "{\n  \"e\": {},\n  \"l\": [],\n  \"n\": null,\n  \"t\": \"1.10\"\n}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto value = parse_json_keeping_number_texts(row.text);
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(dump_pretty_keeping_number_texts(*value), row.pretty);
  }
  // Without a kept number the layout is the plain writer's.
  const auto plain = parse_json(R"({"b":[1,{"c":"ä"}],"a":{}})").value();
  EXPECT_EQ(dump_pretty_keeping_number_texts(plain), dump_pretty(plain));
}

TEST(JsonNumberText, WhatTheStrictReaderRefusesIsRefused) {
  for (const std::string text : {R"({"a":1,"a":2})", R"({"x":{"a":1,"a":2}})", "\xEF\xBB\xBF{}", "{} {}",
                                 "\"\xFF\"", "[1.0,"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json_keeping_number_texts(text).ok());
  }
}

}  // namespace
}  // namespace korvane
