/*
 * Runs ArgReader over small JSON texts and compares values and error messages word for word. The
 * helper read() ties it together: it parses the text, calls the reader method that a Kind stands
 * for, and turns the result into one string, so that one table can cover methods with different
 * return types. A second table looks at keys that nearly match and at arguments that are not an
 * object. Both tables go through read(), which builds a new reader for each call.
 */
#include "core/args.hpp"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

// One tag for each reader method under test. A new tag also needs its case in read(), or its rows
// would compare against "?".
enum class Kind { String, OptString, Bool, OptBool, U64, OptU64, I64, U32, Strings, Bytes, Value };

// Reads `key` of `args_text` by `kind` and gives the value as JSON ("absent" for an absent
// optional) or the error text.
std::string read(Kind kind, std::string_view args_text, std::string_view key = "k") {
  // Dereferenced without a check, so a row's text must be valid JSON; the errors tested here come
  // from the reader, not from the parser.
  const json args = *parse_json(args_text);
  const ArgReader reader("cmd", args);
  const auto show = [](const auto& result) -> std::string {
    if (!result) return result.error();
    // Tells optional results from plain ones at compile time by asking whether the payload has
    // has_value(). An optional needs a second dereference to reach its value, and that line would
    // not compile for a plain string or number.
    if constexpr (requires { result->has_value(); }) {
      if (!result->has_value()) return "absent";
      return json(**result).dump();
    } else {
      return json(*result).dump();
    }
  };
  switch (kind) {
    case Kind::String: return show(reader.string(key));
    case Kind::OptString: return show(reader.optional_string(key));
    case Kind::Bool: return show(reader.boolean(key));
    case Kind::OptBool: return show(reader.optional_boolean(key));
    case Kind::U64: return show(reader.u64(key));
    case Kind::OptU64: return show(reader.optional_u64(key));
    case Kind::I64: return show(reader.i64(key));
    case Kind::U32: return show(reader.u32(key));
    case Kind::Strings: return show(reader.string_list(key));
    case Kind::Bytes: return show(reader.byte_list(key));
    case Kind::Value: return show(reader.value(key));
  }
  return "?";
}

// A missing key is reported with this text whatever type was wanted, so the string, u64 and value
// rows share it.
constexpr const char* kMissing = "invalid args `k` for command `cmd`: command cmd missing required key k";

TEST(ArgReader, ReadsEachKindExactly) {
  struct Row {
    const char* name;
    Kind kind;
    const char* args;
    std::string expected;
  };
  const std::string prefix = "invalid args `k` for command `cmd`: ";
  // Numbers are strict about form before range. 5.0 and 1e3 are floating point and so the wrong
  // type for u64, even though they are whole; -1 is an integer, so it is an invalid value instead.
  // The limits are tested on both sides: 4294967295 fits u32 and 4294967296 does not. In a list
  // the first bad element becomes the error. Optional readers treat null like a missing key but
  // still refuse a wrong type, while value() takes null as a value.
  const Row rows[] = {
      {"string", Kind::String, R"({"k":"x"})", R"("x")"},
      {"empty string", Kind::String, R"({"k":""})", R"("")"},
      {"string missing", Kind::String, R"({})", kMissing},
      {"string null", Kind::String, R"({"k":null})", prefix + "invalid type: null, expected a string"},
      {"string given a number", Kind::String, R"({"k":5})",
       prefix + "invalid type: integer `5`, expected a string"},
      {"optional string missing", Kind::OptString, R"({})", "absent"},
      {"optional string null", Kind::OptString, R"({"k":null})", "absent"},
      {"optional string wrong type", Kind::OptString, R"({"k":true})",
       prefix + "invalid type: boolean `true`, expected a string"},
      {"bool", Kind::Bool, R"({"k":false})", "false"},
      {"bool given 0", Kind::Bool, R"({"k":0})", prefix + "invalid type: integer `0`, expected a boolean"},
      {"optional bool null", Kind::OptBool, R"({"k":null})", "absent"},
      {"u64 zero", Kind::U64, R"({"k":0})", "0"},
      {"u64 largest", Kind::U64, R"({"k":18446744073709551615})", "18446744073709551615"},
      {"u64 refuses 5.0", Kind::U64, R"({"k":5.0})",
       prefix + "invalid type: floating point `5.0`, expected u64"},
      {"u64 refuses 1e3", Kind::U64, R"({"k":1e3})",
       prefix + "invalid type: floating point `1000.0`, expected u64"},
      {"u64 refuses a string of digits", Kind::U64, R"({"k":"5"})",
       prefix + "invalid type: string \"5\", expected u64"},
      {"u64 refuses -1", Kind::U64, R"({"k":-1})", prefix + "invalid value: integer `-1`, expected u64"},
      {"u64 missing", Kind::U64, R"({})", kMissing},
      {"u64 null", Kind::U64, R"({"k":null})", prefix + "invalid type: null, expected u64"},
      {"optional u64 null", Kind::OptU64, R"({"k":null})", "absent"},
      {"optional u64 missing", Kind::OptU64, R"({})", "absent"},
      {"optional u64 refuses 2.0", Kind::OptU64, R"({"k":2.0})",
       prefix + "invalid type: floating point `2.0`, expected u64"},
      {"i64 negative", Kind::I64, R"({"k":-9223372036854775808})", "-9223372036854775808"},
      {"i64 above range", Kind::I64, R"({"k":9223372036854775808})",
       prefix + "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 refuses 5.0", Kind::I64, R"({"k":5.0})",
       prefix + "invalid type: floating point `5.0`, expected i64"},
      {"u32 largest", Kind::U32, R"({"k":4294967295})", "4294967295"},
      {"u32 above range", Kind::U32, R"({"k":4294967296})",
       prefix + "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", Kind::U32, R"({"k":-1})", prefix + "invalid value: integer `-1`, expected u32"},
      {"strings", Kind::Strings, R"({"k":["a","b"]})", R"(["a","b"])"},
      {"strings empty", Kind::Strings, R"({"k":[]})", "[]"},
      {"strings with a number", Kind::Strings, R"({"k":["a",1]})",
       prefix + "invalid type: integer `1`, expected a string"},
      {"strings given a string", Kind::Strings, R"({"k":"a"})",
       prefix + "invalid type: string \"a\", expected a sequence"},
      {"bytes", Kind::Bytes, R"({"k":[0,255]})", "[0,255]"},
      {"bytes with 256", Kind::Bytes, R"({"k":[1,256]})",
       prefix + "invalid value: integer `256`, expected u8"},
      {"bytes with 1.0", Kind::Bytes, R"({"k":[1.0]})",
       prefix + "invalid type: floating point `1.0`, expected u8"},
      {"value null is a value", Kind::Value, R"({"k":null})", "null"},
      {"value object unchanged", Kind::Value, R"({"k":{"b":[1,2.5]}})", R"({"b":[1,2.5]})"},
      {"value missing", Kind::Value, R"({})", kMissing},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read(row.kind, row.args), row.expected);
  }
}

TEST(ArgReader, KeysAreExactAndNonObjectsHaveNoKeys) {
  struct Row {
    const char* name;
    const char* args;
    const char* key;
  };
  // Each of the first three rows holds a true that a lenient lookup could find, so a loose match
  // would show as "true" in place of the error.
  const Row rows[] = {
      {"snake case for camel case", R"({"dry_run":true})", "dryRun"},
      {"other letter case", R"({"DryRun":true})", "dryRun"},
      {"arguments an array", R"([true])", "dryRun"},
      {"arguments null", "null", "dryRun"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Arguments that are an array or null get the same missing-key error as an object without the
    // key, not a complaint about their type.
    EXPECT_EQ(read(Kind::Bool, row.args, row.key),
              "invalid args `dryRun` for command `cmd`: command cmd missing required key dryRun");
  }
}

}  // namespace
}  // namespace korvane::core
