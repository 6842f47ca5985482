#include "platform/bridge_message.hpp"

#include <gtest/gtest.h>

#include "core/args.hpp"

namespace korvane::platform {
namespace {

TEST(ParseBridgeMessage, ReadsNameAndArgumentsAsTheyCame) {
  struct Row {
    const char* name;
    const char* text;
    const char* command;  // nullptr: refused
    const char* args;
  };
  const Row rows[] = {
      {"plain", R"({"command":"take_startup_files","args":{"a":1}})", "take_startup_files", R"({"a":1})"},
      {"no args", R"({"command":"quit_app"})", "quit_app", "{}"},
      {"args kept even when no object", R"({"command":"x","args":[1]})", "x", "[1]"},
      {"exact numbers survive", R"({"command":"x","args":{"id":5.0}})", "x", R"({"id":5.0})"},
      {"not JSON", "{command", nullptr, nullptr},
      {"not an object", R"(["x"])", nullptr, nullptr},
      {"command not a string", R"({"command":5})", nullptr, nullptr},
      {"no command", R"({"args":{}})", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = parse_bridge_message(row.text);
    ASSERT_EQ(request.ok(), row.command != nullptr);
    if (!request) {
      EXPECT_EQ(request.error().rfind("malformed IPC message", 0), 0u);
      continue;
    }
    EXPECT_EQ(request->command, row.command);
    EXPECT_EQ(request->args.dump(), row.args);
  }
}

// The bridge script's own text for a call without arguments is read by a short road; texts that
// only look like it must still be read by the full rules.
TEST(ParseBridgeMessage, ArglessCallsReadAsTheFullReaderReadsThem) {
  struct Row {
    const char* name;
    std::string text;
    const char* command;  // nullptr: refused
  };
  const Row rows[] = {
      {"plain name", R"({"command":"app.version","args":{}})", "app.version"},
      {"name with every plain character", R"({"command":"a-Z_0.9","args":{}})", "a-Z_0.9"},
      {"empty name", R"({"command":"","args":{}})", ""},
      {"escaped name", R"({"command":"a\u002eb","args":{}})", "a.b"},
      {"second command key inside the name's place",
       R"({"command":"x","args":{"a":1},"command":"y","args":{}})", "y"},
      {"quote in the name", R"({"command":"a\"b","args":{}})", "a\"b"},
      {"name not UTF-8", "{\"command\":\"a\xff\",\"args\":{}}", nullptr},
      {"text after the object", R"({"command":"x","args":{}} )", "x"},
      {"cut short", R"({"command":"x","args":{})", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = parse_bridge_message(row.text);
    ASSERT_EQ(request.ok(), row.command != nullptr) << (request ? "" : request.error());
    if (!request) continue;
    EXPECT_EQ(request->command, row.command);
    EXPECT_TRUE(request->args.is_object());
    EXPECT_TRUE(request->args.empty());
    EXPECT_TRUE(request->repeated_keys.empty());
  }
}

TEST(ParseBridgeMessage, DeepNestingIsAClearErrorNotACrash) {
  // 200,000 levels in a member no command reads: 400 KB of text.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  for (const std::string& text : {R"({"command":"get_settings","args":{"x":)" + deep + "}}",
                                  R"({"command":"get_settings","ignored":)" + deep + "}"}) {
    auto request = parse_bridge_message(text);
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error(), "malformed IPC message: nesting deeper than 256 levels");
  }
}

// A page can send half of a surrogate pair (a JavaScript string cut inside an emoji): that is
// no text, and the error names the argument and the place inside it, for every command alike.
TEST(ParseBridgeMessage, ALoneSurrogateIsNamedByItsField) {
  const std::string lone = "holds a lone UTF-16 surrogate";
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {"a high half in a top-level argument", R"({"command":"quick_note","args":{"text":"Notiz \ud800"}})",
       "invalid args `text` for command `quick_note`: the text " + lone + R"( (\ud800), which is no character)"},
      {"a low half alone, in the meeting notes",
       R"({"command":"finalize_meeting","args":{"payload":{"title":"T","body":"a\uDC00b"}}})",
       "invalid args `payload.body` for command `finalize_meeting`: the text " + lone +
           R"( (\uDC00), which is no character)"},
      {"a high half before no low one, in a list",
       R"({"command":"finalize_meeting","args":{"payload":{"title":"T","body":"B","participants":["Anna","x\ud83d\u0041"]}}})",
       "invalid args `payload.participants[1]` for command `finalize_meeting`: the text " + lone +
           R"( (\ud83d), which is no character)"},
      {"inside a key", R"({"command":"save_settings","args":{"settings":{"ok":1,"\ud800":2}}})",
       "invalid args `settings` for command `save_settings`: a key " + lone + R"( (\ud800), which is no character)"},
      {"arguments that are one string", R"({"command":"x","args":"\ud800"})",
       "invalid args `args` for command `x`: the text " + lone + R"( (\ud800), which is no character)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = parse_bridge_message(row.text);
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error(), row.error);
  }
  // A whole pair is text; outside the arguments the reader's own message stays.
  auto pair = parse_bridge_message(R"({"command":"quick_note","args":{"text":"\ud83d\ude00"}})");
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(pair->args["text"], "\xF0\x9F\x98\x80");
  auto name = parse_bridge_message(R"({"command":"\ud800","args":{}})");
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().rfind("malformed IPC message: ", 0), 0u) << name.error();
}

TEST(ParseBridgeMessage, ByteListsReadAsTheTreeWouldGiveThem) {
  // The byte list under args.bytes skips the tree of numbers; every reading of it, and every
  // other list, stays what the plain reader gives.
  const char* texts[] = {
      R"({"command":"x","args":{"bytes":[137,80,78,71,0,255]}})",
      R"({"command":"x","args":{"bytes":[]}})",
      R"({"command":"x","args":{"bytes":[1,256]}})",
      R"({"command":"x","args":{"bytes":[1,-1]}})",
      R"({"command":"x","args":{"bytes":[1,2.0]}})",
      R"({"command":"x","args":{"bytes":[1,"2"]}})",
      R"({"command":"x","args":{"bytes":[1,[2]],"other":[3]}})",
      R"({"command":"x","args":{"bytes":"AQI="}})",
      R"({"command":"x","args":{"bytes":[5],"bytes":[6,7]}})",
      R"({"command":"x","args":{"nested":{"bytes":[1,2]}}})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto request = parse_bridge_message(text);
    ASSERT_TRUE(request.ok()) << request.error();
    const json plain = parse_json(text).value()["args"];
    const auto read = [](const json& args) {
      auto bytes = core::ArgReader("x", args).byte_list("bytes");
      if (!bytes) return "error: " + bytes.error();
      std::string out;
      for (auto b : *bytes) out += std::to_string(b) + ",";
      return out;
    };
    EXPECT_EQ(read(request->args), read(plain));
    const auto bytes = request->args.find("bytes");
    if (bytes == request->args.end() || !bytes->is_binary()) {
      EXPECT_EQ(request->args.dump(), plain.dump());
    }
    EXPECT_EQ(request->args.contains("nested") ? request->args["nested"].dump() : "",
              plain.contains("nested") ? plain["nested"].dump() : "");
  }
  EXPECT_TRUE(parse_bridge_message(texts[0])->args["bytes"].is_binary());
  EXPECT_FALSE(parse_bridge_message("{\"command\":\"x\",\"args\":{\"bytes\":[1,]}}").ok());
}

// The tree keeps a repeated key's last value; the request still names where the text gave it twice.
TEST(ParseBridgeMessage, KeysGivenTwiceInsideTheArgumentsAreNamedByTheirPlace) {
  const struct {
    const char* name;
    std::string args;
    std::vector<JsonKeyPath> repeated;
  } rows[] = {
      {"none", R"({"a":1,"b":{"a":2}})", {}},
      {"an argument", R"({"a":1,"a":2})", {{"a"}}},
      {"inside an argument", R"({"p":{"t":"x","t":"y"}})", {{"p", "t"}}},
      {"inside arrays, by place", R"({"p":[1,{"s":1},{"s":1,"n":0,"s":2}],"q":[[{"k":1,"k":1}]]})",
       {{"p", "2", "s"}, {"q", "0", "0", "k"}}},
      {"after a byte list", R"({"bytes":[1,2,{"z":1,"z":2}]})", {{"bytes", "2", "z"}}},
      {"each in text order", R"({"p":{"b":1,"b":2,"a":1,"a":2}})", {{"p", "b"}, {"p", "a"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = parse_bridge_message(R"({"command":"x","args":)" + row.args + "}");
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request->repeated_keys, row.repeated);
  }
  // Outside the arguments nothing is noted.
  auto outer = parse_bridge_message(R"({"command":"x","command":"y","args":{}})");
  ASSERT_TRUE(outer.ok());
  EXPECT_EQ(outer->command, "y");
  EXPECT_TRUE(outer->repeated_keys.empty());
}

TEST(EncodeBridgeAnswer, ErrorTextsAndValuesStayJson) {
  // Sorted values stay sorted; records keep the order they were built in.
  EXPECT_EQ(encode_bridge_answer(Result<json>(json{{"b", 1}, {"a", "x"}})), R"({"ok":{"a":"x","b":1}})");
  EXPECT_EQ(encode_bridge_answer(ordered_json{{"b", 1}, {"a", "x"}}), R"({"ok":{"b":1,"a":"x"}})");
  EXPECT_EQ(encode_bridge_answer(ordered_json(nullptr)), R"({"ok":null})");
  // Text made beforehand goes in as it is; a binary value that is not such text stays a value.
  EXPECT_EQ(encode_bridge_answer(serialized_json(R"([{"b":1,"a":"x"}])")), R"({"ok":[{"b":1,"a":"x"}]})");
  EXPECT_EQ(dump_compact(serialized_json("[1,2]")), "[1,2]");
  EXPECT_EQ(encode_bridge_answer(ordered_json::binary({1, 2}, 7)), R"({"ok":{"bytes":[1,2],"subtype":7}})");
  // A text that would end a script or a string literal stays inside the JSON string.
  const std::string tricky = "\"); alert(1); (\" </script> \u2028";
  auto decoded = parse_json(encode_bridge_answer(Result<json>(fail(tricky))));
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)["error"], tricky);
  EXPECT_EQ(decoded->size(), 1u);
}

TEST(PathsFromUriList, GivesAbsoluteLocalPathsOnly) {
  const std::string list =
      "# dropped\r\n"
      "file:///home/ada/Notiz%201.md\r\n"
      "file://localhost/tmp/b.txt\r\n"
      "file://otherhost/tmp/c.txt\r\n"
      "https://example.com/d.txt\r\n"
      "\r\n"
      "file:///tmp/%C3%A4.pdf\r\n"
      "file:///tmp/bad-%FF.md";
  // A name that is not UTF-8 stays its URI, which holds its bytes (see path_text).
  EXPECT_EQ(paths_from_uri_list(list),
            (std::vector<std::string>{"/home/ada/Notiz 1.md", "/tmp/b.txt", "/tmp/\xC3\xA4.pdf",
                                      "file:///tmp/bad-%FF.md"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace korvane::platform
