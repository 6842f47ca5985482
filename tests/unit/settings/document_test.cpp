/*
 * Checks how stored settings turn from JSON text into a record and back, and where the defaults
 * come from. Text goes through the parser, then through the reader, which fills absent fields from
 * a DefaultsSource; writing runs the other way with a fixed key order. Most tests walk a table of
 * named rows, and the FixedSource handed to the reader answers without the real machine and counts
 * how often it was asked. The probe test works on state outside the test function, which it has to
 * put back before it returns.
 */
#include "settings/document.hpp"

#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "settings/prefetch.hpp"
#include "test_support.hpp"

namespace korvane::settings {
namespace {

using testing::FixedSource;

// Runs both stages and passes a parser error on unchanged, so a row can expect a syntax message or
// a reader message in the same field. The source is consulted only in the second stage.
Result<Settings> read_text(const std::string& text, const DefaultsSource& source) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  return settings_from_json(*parsed, source);
}

// A document in array form: the stored values of a record, by position.
json as_array(const Settings& settings) {
  json array = json::array();
  // The ordered form matters here: positions follow the order in which the writer emits the
  // fields, while a plain json object would sort its keys and put values in the wrong places.
  const ordered_json document = settings_to_json(settings);
  for (const auto& [key, value] : document.items()) {
    // Going through text converts the ordered value to plain json. Only the outermost record
    // becomes positional; records nested inside a value remain objects.
    array.push_back(parse_json(dump_compact(value)).value());
  }
  return array;
}

TEST(ReadSettings, DocumentsGiveTheRecordOrTheFirstErrorInItsExactForm) {
  FixedSource fixed;
  // One element more than the record has fields: 57 stored values plus one make the 58 that the
  // length error names. A new field in Settings shifts this number in the message.
  json surplus = as_array(default_settings(fixed.source()));
  surplus.push_back("surplus");
  using Check = std::function<void(const Settings&)>;
  struct Row {
    const char* name;
    std::string text;
    // The type of the initializer picks the alternative: a text literal becomes the error string,
    // as it cannot be called, and a lambda becomes the Check. Holding a string therefore marks the
    // row as one that must fail.
    std::variant<std::string, Check> expected;  // the error text, or what the record holds
  };
  // How a number is reported depends on how it parses. 4294967296 is 2^32 and still a 64-bit
  // integer, so it is an invalid value; 18446744073709551616 is 2^64, parses as floating point and
  // is an invalid type, as are 1e3 and 8765.0. The null in the long array sits second of 60
  // elements and is reported before the excess length. In the trailing text row the object takes
  // 17 characters and a blank follows, which puts the x at column 19.
  const Row rows[] = {
      // null is no value of any kind
      {"null text", R"({"language":null})", "invalid type: null, expected a string"},
      {"null flag", R"({"auto_push_enabled":null})", "invalid type: null, expected a boolean"},
      {"null integer", R"({"claude_timeout":null})", "invalid type: null, expected u32"},
      {"null list", R"({"gbrain_profiles":null})", "invalid type: null, expected a sequence"},
      {"null binding", R"({"scope_thinking":null})",
       "invalid type: null, expected struct ScopeBinding"},
      // integers: written as integers, within their width
      {"port above u16", R"({"mcp_http_port":65536})",
       "invalid value: integer `65536`, expected u16"},
      {"port with fraction", R"({"mcp_http_port":8765.0})",
       "invalid type: floating point `8765.0`, expected u16"},
      {"port as string", R"({"mcp_http_port":"8765"})",
       "invalid type: string \"8765\", expected u16"},
      {"negative u32", R"({"claude_timeout":-1})", "invalid value: integer `-1`, expected u32"},
      {"u32 plus one", R"({"claude_timeout":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"exponent", R"({"claude_timeout":1e3})",
       "invalid type: floating point `1000.0`, expected u32"},
      {"beyond 64 bits", R"({"claude_timeout":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
      // flags and texts
      {"flag as 1", R"({"auto_push_enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {"flag as text", R"({"auto_push_enabled":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"text as number", R"({"language":5})", "invalid type: integer `5`, expected a string"},
      // lists and bindings
      {"profiles as object", R"({"gbrain_profiles":{}})",
       "invalid type: map, expected a sequence"},
      {"profile as text", R"({"gbrain_profiles":["x"]})",
       "invalid type: string \"x\", expected struct GbrainProfile"},
      {"binding as text", R"({"scope_thinking":"local"})",
       "invalid type: string \"local\", expected struct ScopeBinding"},
      {"number among texts", R"({"context_agent_blacklist":["a",5]})",
       "invalid type: integer `5`, expected a string"},
      {"first failing key in byte order", R"({"language":5,"auto_push_seconds":"x"})",
       "invalid type: string \"x\", expected u32"},
      // the whole document
      {"document is a string", R"("x")", "invalid type: string \"x\", expected struct Settings"},
      {"document is a number", "3", "invalid type: integer `3`, expected struct Settings"},
      {"document is true", "true", "invalid type: boolean `true`, expected struct Settings"},
      {"document is null", "null", "invalid type: null, expected struct Settings"},
      {"58 elements", dump_compact(surplus), "invalid length 58, expected fewer elements in array"},
      {"null second element of many", "[8,null,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,"
                                      "20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,"
                                      "39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58]",
       "invalid type: null, expected a sequence"},
      // nested records
      {"hour 256", R"({"scheduled_reports":[{"hour":256}]})",
       "invalid value: integer `256`, expected u8"},
      {"hour -1", R"({"scheduled_reports":[{"hour":-1}]})",
       "invalid value: integer `-1`, expected u8"},
      {"hour 8.5", R"({"scheduled_reports":[{"hour":8.5}]})",
       "invalid type: floating point `8.5`, expected u8"},
      {"hour 8.0", R"({"scheduled_reports":[{"hour":8.0}]})",
       "invalid type: floating point `8.0`, expected u8"},
      {"hour as text", R"({"scheduled_reports":[{"hour":"8"}]})",
       "invalid type: string \"8\", expected u8"},
      {"hour null", R"({"scheduled_reports":[{"hour":null}]})", "invalid type: null, expected u8"},
      {"profile of 11 elements", R"({"gbrain_profiles":[["a","b","c","d","e","f","g","h","i",false,"k"]]})",
       "invalid length 11, expected fewer elements in array"},
      {"an earlier position beats the surplus",
       R"({"gbrain_profiles":[["a",2,"c","d","e","f","g","h","i",false,"k"]]})",
       "invalid type: integer `2`, expected a string"},
      {"watch folder of 4 elements", R"({"watch_folders":[["/in",true,"p","x"]]})",
       "invalid length 4, expected fewer elements in array"},
      {"suffixes as list", R"({"filetype_rules":[{"suffixes":["pdf"]}]})",
       "invalid type: sequence, expected a string"},
      {"auto_push as text", R"({"watch_folders":[{"auto_push":"true"}]})",
       "invalid type: string \"true\", expected a boolean"},
      {"one failing element fails the list", R"({"ai_endpoints":[{"id":"a"},{"id":null}]})",
       "invalid type: null, expected a string"},
      // text that is not exactly one JSON value never reaches the reader
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte order mark at the start of the text"},
      {"trailing text", R"({"language":"de"} x)",
       "parse error at line 1, column 19: syntax error while parsing value - invalid literal; "
       "last read: '\"de\"} x'; expected end of input"},
      // accepted
      {"widest port", R"({"mcp_http_port":65535})",
       [](const Settings& s) { EXPECT_EQ(s.mcp_http_port, 65535); }},
      {"widest u32", R"({"claude_timeout":4294967295})",
       [](const Settings& s) { EXPECT_EQ(s.claude_timeout, 4294967295u); }},
      {"minus zero is zero", R"({"claude_timeout":-0})",
       [](const Settings& s) { EXPECT_EQ(s.claude_timeout, 0u); }},
      {"hours 23 and 255", R"({"scheduled_reports":[{"hour":23},{"hour":255,"weekday":0}]})",
       [](const Settings& s) {
         // Stops this check before the indexing below if the list is short. A fatal failure inside
         // a check leaves only the lambda, so the remaining rows still run.
         ASSERT_EQ(s.scheduled_reports.size(), 2u);
         EXPECT_EQ(s.scheduled_reports[0].hour, 23);
         // The limit is the width of u8, not the hours of a day: 255 is accepted, 256 in the row
         // further up is refused.
         EXPECT_EQ(s.scheduled_reports[1].hour, 255);
       }},
      {"unknown keys of any value", R"({"x":{"y":[1,null]},"z":null,"Language":"de"," language":"de"})",
       [](const Settings& s) { EXPECT_EQ(s.language, "system"); }},
      {"unknown keys inside a record", R"({"ai_endpoints":[{"id":"a","colour":null}]})",
       [](const Settings& s) { EXPECT_EQ(s.ai_endpoints, (std::vector<AiEndpoint>{{"a", "", "", "", "", "", ""}})); }},
      {"repeated key keeps the last", R"({"language":"de","language":"fr","language":"it"})",
       [](const Settings& s) { EXPECT_EQ(s.language, "it"); }},
      {"texts unchanged", R"({"language":" DE ","default_gbrain":""})",
       [](const Settings& s) {
         // Texts are neither trimmed nor changed in case, and an empty text counts as a stored
         // value, so no default takes its place.
         EXPECT_EQ(s.language, " DE ");
         EXPECT_EQ(s.default_gbrain, "");
       }},
      {"empty profile object", R"({"gbrain_profiles":[{}]})",
       [](const Settings& s) {
         GbrainProfile expected;
         // A missing auth_mode reads as api_key, whereas a stored empty text stays empty, as the
         // next row shows. The distinction matters because the default profile is written with an
         // empty auth_mode.
         expected.auth_mode = "api_key";
         EXPECT_EQ(s.gbrain_profiles, std::vector<GbrainProfile>{expected});
       }},
      {"empty auth_mode stays empty", R"({"gbrain_profiles":[{"id":"x","auth_mode":""}]})",
       [](const Settings& s) { EXPECT_EQ(s.gbrain_profiles.at(0).auth_mode, ""); }},
      {"profile of five elements", R"({"gbrain_profiles":[["a","b","c","d","e"]]})",
       [](const Settings& s) {
         const GbrainProfile& p = s.gbrain_profiles.at(0);
         // The fifth position is the last one given; fields behind it get the same values as keys
         // missing from an object, so auth_mode becomes api_key here too.
         EXPECT_EQ(p.anthropic_api_key, "e");
         EXPECT_EQ(p.auth_mode, "api_key");
         EXPECT_FALSE(p.allow_self_signed);
       }},
      {"watch folder by position", R"({"watch_folders":[["/in",true,"p"]]})",
       [](const Settings& s) {
         EXPECT_EQ(s.watch_folders, (std::vector<WatchFolder>{{"/in", true, "p"}}));
       }},
      {"report without enabled is off", R"({"scheduled_reports":[{"id":"r","hour":8}]})",
       [](const Settings& s) { EXPECT_FALSE(s.scheduled_reports.at(0).enabled); }},
      {"suffixes in one text", R"({"filetype_rules":[{"suffixes":"pdf, .TXT;md","profile":"p"}]})",
       [](const Settings& s) { EXPECT_EQ(s.filetype_rules.at(0).suffixes, "pdf, .TXT;md"); }},
      {"template with empty question", R"({"question_templates":[{"label":"L","question":""}]})",
       [](const Settings& s) { EXPECT_EQ(s.question_templates.size(), 1u); }},
      {"a stored binding starts empty", R"({"scope_transcription":{"model":"m"}})",
       [](const Settings& s) { EXPECT_EQ(s.scope_transcription, (ScopeBinding{"", "m"})); }},
      {"binding by position", R"({"scope_thinking":["bundled"]})",
       [](const Settings& s) { EXPECT_EQ(s.scope_thinking, (ScopeBinding{"bundled", ""})); }},
      {"empty lists stay empty", R"({"gbrain_profiles":[],"llm_profiles":[],"watch_folders":[]})",
       [](const Settings& s) {
         // A list that is present but empty is a choice of its own. The defaults hold one profile
         // and one watch folder, and neither may come back when the stored list is empty.
         EXPECT_TRUE(s.gbrain_profiles.empty());
         EXPECT_TRUE(s.llm_profiles.empty());
         EXPECT_TRUE(s.watch_folders.empty());
       }},
      {"array form of three", R"([3,[],"mine"])",
       [](const Settings& s) {
         // Three elements fill the first three fields and the rest falls back to the defaults. The
         // stored version 3 is kept as read, although a default record carries 8.
         EXPECT_EQ(s.schema_version, 3u);
         EXPECT_TRUE(s.gbrain_profiles.empty());
         EXPECT_EQ(s.default_gbrain, "mine");
         EXPECT_EQ(s.default_profile, "claude-default");
         EXPECT_EQ(s.watch_folders.at(0).path, "/home/anna/Korvane Inbox");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto read = read_text(row.text, fixed.source());
    // Yields a null pointer when the row holds a Check, which sends the row to the success branch.
    if (const auto* error = std::get_if<std::string>(&row.expected)) {
      // A fatal failure here leaves the whole test, so later rows do not run; without it, error()
      // would be asked of a successful result.
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), *error);
    } else {
      ASSERT_TRUE(read.ok()) << read.error();
      std::get<Check>(row.expected)(*read);
    }
  }
}

TEST(ReadSettings, EmptyObjectOrArrayGivesTheDefaults) {
  FixedSource fixed;
  // Built from the same source as the reads below, so the machine-dependent fields can be compared
  // along with the others.
  const Settings defaults = default_settings(fixed.source());
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    auto read = read_text(text, fixed.source());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, defaults);
  }
}

TEST(ReadSettings, ProbesTheLocalRuntimeOnlyWhenTheProfilesAreAbsent) {
  FixedSource fixed;
  // The counters in fixed add up over the whole test, so the three reads depend on their order.
  // Here both fields that need the machine are present, even if empty, and nothing is asked.
  ASSERT_TRUE(read_text(R"({"gbrain_profiles":[],"watch_folders":[],"language":"de"})",
                        fixed.source())
                  .ok());
  EXPECT_EQ(fixed.url_probes, 0);
  EXPECT_EQ(fixed.home_reads, 0);

  // Now profiles and watch folders are both absent: one probe gives the URL, one home read gives
  // the inbox path.
  ASSERT_TRUE(read_text(R"({"language":"de"})", fixed.source()).ok());
  EXPECT_EQ(fixed.url_probes, 1);
  EXPECT_EQ(fixed.home_reads, 1);

  // The profiles are absent here as well, yet the count stays at 1: a document that fails on a
  // present key is turned down before the probe is spent.
  ASSERT_FALSE(read_text(R"({"language":null})", fixed.source()).ok());
  EXPECT_EQ(fixed.url_probes, 1);
}

TEST(ReadSettings, ArrayFormOfAllFieldsGivesTheRecordBack) {
  FixedSource fixed;
  Settings record = default_settings(fixed.source());
  // Values that differ from the defaults, spread over several fields, so that a position that is
  // skipped or swapped shows up in the comparison below.
  record.language = "fr";
  record.mcp_http_port = 9000;
  record.scope_reranker = {"local", ""};
  record.scheduled_reports = {{"r", "Weekly", "What changed?", "weekly", 1, 8, true, "", ""}};
  const json array = as_array(record);
  // The number of fields in Settings. Adding or removing one means changing this count, the one in
  // the writer test and the 58 in the length error row.
  ASSERT_EQ(array.size(), 57u);
  auto read = settings_from_json(array, fixed.source());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, record);
}

TEST(ReadSettings, TakingTheValueOverGivesTheSameRecord) {
  FixedSource fixed;
  json value = parse_json(R"({"language":"es","gbrain_profiles":[{"id":"a","url":"https://b"}]})")
                   .value();
  // The cast selects the const overload and keeps value intact for the two reads that follow.
  auto copied = settings_from_json(static_cast<const json&>(value), fixed.source());
  auto ordered = settings_from_json(parse_ordered_json(dump_compact(value)).value(), fixed.source());
  // This has to be the last of the three reads: once moved from, value may no longer hold the
  // document that the other two need.
  auto moved = settings_from_json(std::move(value), fixed.source());
  ASSERT_TRUE(copied.ok() && moved.ok() && ordered.ok());
  EXPECT_EQ(*copied, *moved);
  EXPECT_EQ(*copied, *ordered);
}

TEST(ReadSettings, OrderedValueReportsTheFirstKeyInByteOrder) {
  FixedSource fixed;
  // The ordered value keeps language in front, as in the text. The expected error still belongs to
  // auto_push_seconds, since "a" sorts before "l"; both kinds of json thus report the same error.
  auto value = parse_ordered_json(R"({"language":5,"auto_push_seconds":"x"})").value();
  auto read = settings_from_json(value, fixed.source());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "invalid type: string \"x\", expected u32");
}

TEST(WriteSettings, WritesEveryKeyInDeclarationOrder) {
  FixedSource fixed;
  const std::string text = settings_document_text(default_settings(fixed.source()));
  const std::string expected_start =
      "{\n"
      "  \"schema_version\": 8,\n"
      "  \"gbrain_profiles\": [\n"
      "    {\n"
      "      \"id\": \"gbrain-default\",\n"
      "      \"name\": \"Lokales Brain\",\n"
      "      \"url\": \"stdio:/opt/korvane-test/gbrain serve\",\n"
      "      \"token\": \"\",\n"
      "      \"anthropic_api_key\": \"\",\n"
      "      \"auth_mode\": \"\",\n"
      "      \"oauth_client_id\": \"\",\n"
      "      \"oauth_client_secret_ref\": \"\",\n"
      "      \"oauth_token_endpoint\": \"\",\n"
      "      \"allow_self_signed\": false\n"
      "    }\n"
      "  ],\n"
      "  \"default_gbrain\": \"gbrain-default\",\n";
  // substr cuts its length to what is there, so a text that is too short compares unequal instead
  // of throwing.
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  // The line feed and two blanks in front tie the match to a key of the outermost object, and show
  // that an empty list stays on one line.
  EXPECT_NE(text.find("\n  \"filetype_rules\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"mcp_http_port\": 8765,\n"), std::string::npos);
  const std::string expected_end =
      "  \"scope_transcription\": {\n"
      "    \"endpoint_id\": \"local\",\n"
      "    \"model\": \"\"\n"
      "  }\n"
      "}";
  // Guards the subtraction below: the sizes are unsigned, so a shorter text would wrap to a huge
  // offset and make substr throw.
  ASSERT_GE(text.size(), expected_end.size());
  EXPECT_EQ(text.substr(text.size() - expected_end.size()), expected_end);

  const ordered_json document = settings_to_json(default_settings(fixed.source()));
  EXPECT_EQ(document.size(), 57u);
  EXPECT_EQ(document.begin().key(), "schema_version");
}

TEST(WriteSettings, EscapesOnlyWhatJsonRequires) {
  struct Row {
    const char* name;
    std::string text;
    std::string written;
  };
  // The written column includes the surrounding quotation marks. Only the quotation mark, the
  // backslash and control characters are escaped; slashes and non-ASCII letters go out as they
  // are.
  const Row rows[] = {
      {"quotation mark and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {"backspace and form feed", "\b\f", R"("\b\f")"},
      {"other control characters", std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"slash and umlauts", "C:/Users/Jürgen/ä", "\"C:/Users/Jürgen/ä\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Settings record;
    record.language = row.text;
    const std::string text = settings_document_text(record);
    // The fragment ends in a comma and a line feed, so it matches only while language is not the
    // last key of the document.
    EXPECT_NE(text.find("\"language\": " + row.written + ",\n"), std::string::npos) << text;
    // What is written reads back as it was.
    FixedSource fixed;
    auto read = read_text(text, fixed.source());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->language, row.text);
  }
}

TEST(WriteSettings, KeysReadFromNowhereAreGoneAfterWriting) {
  FixedSource fixed;
  auto read = read_text(R"({"gbrain_url":"x","ai_endpoints":[{"id":"a","extra":1}]})",
                        fixed.source());
  ASSERT_TRUE(read.ok());
  const std::string text = settings_document_text(*read);
  // Unknown keys are accepted on reading but have no field to live in, so the writer cannot emit
  // them, neither at the top nor inside a nested record. The quotation marks limit the search to
  // the complete key.
  EXPECT_EQ(text.find("\"gbrain_url\""), std::string::npos);
  EXPECT_EQ(text.find("\"extra\""), std::string::npos);
}

TEST(Defaults, MachineDependentPartsComeFromTheSource) {
  struct Row {
    const char* name;
    std::filesystem::path home;
    std::string inbox;
  };
  // The inbox is the home text plus "/Korvane Inbox", not a path join: an empty home gives a
  // leading slash, where joining paths would give a relative name, and backslashes in the home
  // stay next to the forward slash.
  const Row rows[] = {
      {"unix home", "/home/anna", "/home/anna/Korvane Inbox"},
      {"windows home keeps its separators", "C:\\Users\\anna", "C:\\Users\\anna/Korvane Inbox"},
      {"no home", "", "/Korvane Inbox"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The first callable supplies the URL, the second the home directory. The latter refers to the
    // row, so the source must not outlive this pass of the loop.
    DefaultsSource source{[] { return std::string("stdio:x serve"); },
                          [&] { return row.home; }};
    const Settings settings = default_settings(source);
    ASSERT_EQ(settings.watch_folders.size(), 1u);
    EXPECT_EQ(settings.watch_folders[0], (WatchFolder{row.inbox, false, ""}));
    ASSERT_EQ(settings.gbrain_profiles.size(), 1u);
    EXPECT_EQ(settings.gbrain_profiles[0].url, "stdio:x serve");
    EXPECT_EQ(settings.gbrain_profiles[0].auth_mode, "");
  }
  // A record built without any source already carries its six blacklist entries; they do not
  // depend on the machine.
  EXPECT_EQ(Settings{}.context_agent_blacklist.size(), 6u);
}

TEST(Defaults, TheMachinesUrlComesFromTheProbeHandedIn) {
  int probes = 0;
  // The probe is kept outside this function and refers to the local counter. The number in each
  // answer tells which run of the probe produced it.
  set_local_brain_probe([&] { return "stdio:probed" + std::to_string(++probes) + " serve"; });
  EXPECT_EQ(default_gbrain_profile().url, "stdio:probed1 serve");
  // A prefetched answer is taken once; the next call probes afresh.
  prefetch_local_brain_stdio_url();
  EXPECT_EQ(local_brain_stdio_url(), "stdio:probed2 serve");
  // Had the prefetched answer been kept, this would still be probed2; the 3 proves that the call
  // above used it up.
  EXPECT_EQ(local_brain_stdio_url(), "stdio:probed3 serve");
  // Must run before probes goes out of scope, because the installed lambda refers to it. The
  // checks above are EXPECT rather than ASSERT, so a failure does not skip this line. With no
  // probe set the URL is empty.
  set_local_brain_probe(nullptr);
  EXPECT_EQ(local_brain_stdio_url(), "");
}

TEST(Defaults, RefreshTouchesOnlyTheDefaultLocalProfile) {
  const auto profile = [](std::string id, std::string url) {
    GbrainProfile p;
    p.id = std::move(id);
    p.url = std::move(url);
    return p;
  };
  struct Row {
    const char* name;
    std::string default_gbrain;
    std::vector<GbrainProfile> before;
    std::vector<std::string> urls_after;
  };
  const std::string now = "stdio:/new/gbrain serve";
  // A URL is replaced only if default_gbrain is gbrain-default, and then only in the first profile
  // that has this id and a URL starting exactly with "stdio:". A leading blank or an https URL
  // rules a profile out. The last row shows that the search ends at the first match even when its
  // URL is already current, leaving the stale second one alone.
  const Row rows[] = {
      {"stale local url", "gbrain-default", {profile("gbrain-default", "stdio:/old serve")}, {now}},
      {"default names another profile", "other",
       {profile("gbrain-default", "stdio:/old serve"), profile("other", "stdio:/o serve")},
       {"stdio:/old serve", "stdio:/o serve"}},
      {"remote default stays", "gbrain-default", {profile("gbrain-default", "https://b.example")},
       {"https://b.example"}},
      {"blank before stdio", "gbrain-default", {profile("gbrain-default", " stdio:/old serve")},
       {" stdio:/old serve"}},
      {"second of two ids has the stdio url", "gbrain-default",
       {profile("gbrain-default", "https://b.example"), profile("gbrain-default", "stdio:/old")},
       {"https://b.example", now}},
      {"only the first stdio one is considered", "gbrain-default",
       {profile("gbrain-default", now), profile("gbrain-default", "stdio:/old")},
       {now, "stdio:/old"}},
  };
  DefaultsSource source{[&] { return now; }, [] { return std::filesystem::path("/h"); }};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Settings settings;
    settings.default_gbrain = row.default_gbrain;
    settings.gbrain_profiles = row.before;
    refresh_default_gbrain_url(settings, source);
    std::vector<std::string> urls;
    for (const auto& p : settings.gbrain_profiles) urls.push_back(p.url);
    // Comparing the whole list also catches profiles that were added, dropped or reordered.
    EXPECT_EQ(urls, row.urls_after);
    // A second refresh in an unchanged environment changes nothing.
    const Settings once = settings;
    // The new URL starts with "stdio:" too, so the same profile is found again and receives the
    // value it already has. The whole record is compared, not just the URLs.
    refresh_default_gbrain_url(settings, source);
    EXPECT_EQ(settings, once);
  }
}

}  // namespace
}  // namespace korvane::settings
