#include "app/diagnostics.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/utf8.hpp"
#include "settings/document.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;

json settings_json(const settings::Settings& settings) {
  auto parsed = parse_json(dump_compact(settings::settings_to_json(settings)));
  return parsed.ok() ? *parsed : json();
}

DiagnosticsFacts facts_with(json configuration) {
  DiagnosticsFacts facts;
  facts.version = "0.72.3";
  facts.bundle = "Korvane";
  facts.os_name = "linux";
  facts.arch = "x86_64";
  facts.os_version = "Linux 6.1.0";
  facts.configuration = std::move(configuration);
  facts.log_text = "";
  return facts;
}

TEST(DiagnosticsReport, NoSecretOfTheSettingsReachesIt) {
  struct Row {
    const char* where;
    std::function<void(settings::Settings&)> put;
    std::string secret;
    std::string still_visible;  ///< what support still needs to see next to it
  };
  const std::string key = "sk-ant-api03-Zq8Xv2";
  const Row rows[] = {
      {"profile token", [](auto& s) { s.gbrain_profiles[0].token = "tok-9f8e7d6c"; }, "tok-9f8e7d6c",
       "\"token\": \"‹gesetzt, entfernt›\""},
      {"profile Anthropic key", [&](auto& s) { s.gbrain_profiles[0].anthropic_api_key = key; }, key, ""},
      {"profile client secret", [](auto& s) { s.gbrain_profiles[0].oauth_client_secret_ref = "cs-445566"; },
       "cs-445566", "oauth_client_secret_ref"},
      {"credentials inside the profile URL",
       [](auto& s) { s.gbrain_profiles[0].url = "https://brain-user:pw-771133@brain.example.com/mcp"; },
       "pw-771133", "brain.example.com/mcp"},
      {"user name inside the profile URL",
       [](auto& s) { s.gbrain_profiles[0].url = "https://brain-user:pw-771133@brain.example.com/mcp"; },
       "brain-user", ""},
      {"token in the profile URL's query",
       [](auto& s) { s.gbrain_profiles[0].url = "https://brain.example.com/mcp?access_token=qt-5511&x=1"; },
       "qt-5511", "x=1"},
      {"model profile key", [&](auto& s) { s.llm_profiles[0].anthropic_api_key = key; }, key, ""},
      {"model profile auth token", [](auto& s) { s.llm_profiles[0].anthropic_auth_token = "at-31337"; },
       "at-31337", ""},
      {"Azure key", [](auto& s) { s.llm_profiles[0].azure_api_key = "0a1b2c3d4e5f"; }, "0a1b2c3d4e5f", ""},
      {"Azure key in the endpoint's query",
       [](auto& s) { s.llm_profiles[0].azure_endpoint = "https://x.openai.azure.com/?api-key=az-9911"; },
       "az-9911", "x.openai.azure.com"},
      {"credentials in the base URL",
       [](auto& s) { s.llm_profiles[0].anthropic_base_url = "https://proxy:pp-2468@llm.example.com"; },
       "pp-2468", "llm.example.com"},
      {"digest webhook", [](auto& s) { s.digest_webhook_url = "https://hooks.slack.com/services/T1/B2/wh-ABCD"; },
       "wh-ABCD", "digest_webhook_url"},
      {"report webhook",
       [](auto& s) {
         s.scheduled_reports.push_back({"r1", "Weekly", "Was gibt es?", "weekly", 1, 9, true,
                                        "https://example.webhook.office.com/webhookb2/wh-EFGH", "text"});
       },
       "wh-EFGH", "Was gibt es?"},
      {"embedding key", [](auto& s) { s.embedding_api_key = "emb-8642"; }, "emb-8642", ""},
      {"credentials in the embedding endpoint",
       [](auto& s) { s.embedding_endpoint = "http://u:ep-1357@10.0.0.5:11434"; }, "ep-1357", "10.0.0.5:11434"},
      {"synthesis key", [](auto& s) { s.synthesis_api_key = "syn-1122"; }, "syn-1122", ""},
      {"reranker key", [](auto& s) { s.reranker_api_key = "rr-3344"; }, "rr-3344", ""},
      {"credentials in the reranker URL",
       [](auto& s) { s.reranker_url = "https://r:rp-5566@rerank.example.com"; }, "rp-5566", "rerank.example.com"},
      {"MCP token", [](auto& s) { s.mcp_http_token = "mcp-7788"; }, "mcp-7788", "mcp_http_port"},
      {"AI endpoint key",
       [](auto& s) { s.ai_endpoints.push_back({"e1", "Mine", "openai", "https://api.example.com", "ai-9900", "", "gpt"}); },
       "ai-9900", "https://api.example.com"},
      {"AI endpoint auth token",
       [](auto& s) { s.ai_endpoints.push_back({"e1", "Mine", "openai", "https://api.example.com", "", "aat-1010", ""}); },
       "aat-1010", ""},
      {"key pasted into a question template",
       [&](auto& s) { s.question_templates.push_back({"Fragen", "Nutze " + key + " bitte"}); }, key, "Nutze sk-"},
      {"bearer token pasted into a draft",
       [](auto& s) { s.draft_templates.push_back({"d1", "Curl", "Authorization: Bearer br-2020"}); },
       "br-2020", "Authorization"},
      {"webhook pasted into a draft",
       [](auto& s) { s.draft_templates.push_back({"d2", "Hook", "post to https://hooks.slack.com/services/T9/B9/wh-IJKL"}); },
       "wh-IJKL", "hooks.slack.com"},
      {"code-host token used as a profile name",
       [](auto& s) { s.gbrain_profiles[0].name = "ghp_1234567890abcdef"; }, "1234567890abcdef", "ghp_"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    settings::Settings settings;
    settings.gbrain_profiles.push_back({"gbrain-default", "Lokal", "stdio:gbrain serve", "", "", "", "", "", "",
                                        false});
    row.put(settings);
    const auto report = diagnostics_report(facts_with(settings_json(settings)));
    EXPECT_EQ(report.find(row.secret), std::string::npos) << report;
    if (!row.still_visible.empty()) {
      EXPECT_NE(report.find(row.still_visible), std::string::npos) << row.still_visible;
    }
  }
}

TEST(RedactSecrets, ReplacesValuesAndKeepsEveryKey) {
  auto value = parse_json(R"({
    "embedding_api_key": "",
    "synthesis_api_key": "set",
    "ai_endpoints": [{"api_key": "a", "model": "m"}],
    "webhook": {"url": "https://x.example.com/p", "retries": 3},
    "api_keys": ["k1", "k2"],
    "mcp_http_token_label": "Laptop",
    "mcp_http_port": 8765,
    "keep": "plain text"
  })");
  ASSERT_TRUE(value.ok());
  redact_secrets(*value);
  EXPECT_EQ(dump_compact(*value),
            R"({"ai_endpoints":[{"api_key":"‹gesetzt, entfernt›","model":"m"}],)"
            R"("api_keys":["‹gesetzt, entfernt›","‹gesetzt, entfernt›"],"embedding_api_key":"",)"
            R"("keep":"plain text","mcp_http_port":8765,"mcp_http_token_label":"‹gesetzt, entfernt›",)"
            R"("synthesis_api_key":"‹gesetzt, entfernt›",)"
            R"("webhook":{"retries":3,"url":"‹gesetzt, entfernt›"}})");
}

TEST(MaskLogLine, CutsAfterMarkersAndMasksTheRest) {
  struct Row {
    const char* name;
    std::string line, masked;
  };
  const Row rows[] = {
      {"bearer token", "GET /v1 Authorization Bearer abc.def.ghi done",
       "GET /v1 Authorization Bearer ‹entfernt›"},
      {"token= before a later key prefix: the later cut wins", "url?token=xyz then sk-ant-123",
       "url?token=‹entfernt›"},
      {"provider key", "using key sk-ant-9999 for claude", "using key sk-‹entfernt›"},
      {"code-host token", "clone with ghp_abcdef", "clone with ghp_‹entfernt›"},
      {"lower-case bearer is masked too", "authorization: bearer abc", "authorization: ‹entfernt›"},
      {"variable with TOKEN in capitals", "env GBRAIN_TOKEN=s3cr3t set", "env GBRAIN_TOKEN=‹entfernt›"},
      {"credentials in a URL", "fetching https://me:pw1@brain.example.com/x",
       "fetching https://‹entfernt›@brain.example.com/x"},
      {"secret assignment", "AZURE_API_KEY=0a1b2c3d started", "AZURE_API_KEY=‹entfernt› started"},
      {"JSON member", R"(payload {"api_key": "0a1b", "model": "m"})",
       R"(payload {"api_key": "‹entfernt›", "model": "m"})"},
      {"plain line stays", "push ok: 3 pages (12 ms)", "push ok: 3 pages (12 ms)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(mask_log_line(row.line), row.masked);
  }
}

TEST(DiagnosticsReport, ThePythonIsBundledWhenItIsTheProgramsOwn) {
  struct Row {
    const char* python;
    const char* bundled;  // the program's own interpreter
    const char* answer;
  };
  const Row rows[] = {
      {"/opt/korvane/python/bin/python3", "/opt/korvane/python/bin/python3", "ja"},
      {"/Applications/Korvane.app/Contents/Resources/python/bin/python3", "", "ja"},
      {"/usr/bin/python3", "/opt/korvane/python/bin/python3", "nein"},
      {"python3", "/opt/korvane/python/bin/python3", "nein"},
      {"/opt/korvane/python/bin/python3.11", "/opt/korvane/python/bin/python3", "nein"},
      {"", "", "nein"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.python);
    auto facts = facts_with(json::object());
    facts.python_path = row.python;
    facts.bundled_python_path = row.bundled;
    EXPECT_NE(diagnostics_report(facts).find(std::string("  Python gebündelt: ") + row.answer + "\n"),
              std::string::npos);
  }
}

TEST(DiagnosticsReport, LayoutOfTheSections) {
  auto facts = facts_with(json{{"b", 1}, {"a", json::array({true})}});
  facts.python_path = "/opt/korvane/python/bin/python3";
  facts.bundled_python_path = "/opt/korvane/python/bin/python3";
  facts.script_path = "/opt/Korvane/vessik.py";
  facts.log_path = "/home/u/.local/state/Korvane/Vessik.log";
  facts.log_size_kb = 2;
  facts.environment = {true, false, true, false, true, false};
  facts.local_brain = {true, true, false, std::nullopt};
  facts.log_text = "first\r\nsecond\n";
  EXPECT_EQ(diagnostics_report(facts),
            "Korvane Diagnose\n"
            "================\n"
            "\n"
            "App\n"
            "  Version:        0.72.3\n"
            "  Bundle:         Korvane\n"
            "  Architektur:    linux / x86_64\n"
            "  OS-Version:     Linux 6.1.0\n"
            "\n"
            "Engine\n"
            "  Python:         /opt/korvane/python/bin/python3\n"
            "  Python gebündelt: ja\n"
            "  Skript:         /opt/Korvane/vessik.py\n"
            "  Log:            /home/u/.local/state/Korvane/Vessik.log (2 KB)\n"
            "\n"
            "Umgebung\n"
            "  Schnellaktion:  installiert=ja, aktuell=nein\n"
            "  LibreOffice:    ja\n"
            "  pdftotext:      nein\n"
            "  Claude-CLI:     ja\n"
            "  Homebrew:       nein\n"
            "\n"
            "Lokales GBrain\n"
            "  bun:            ja\n"
            "  gbrain:         ja\n"
            "  initialisiert:  nein\n"
            "  Version:        —\n"
            "\n"
            "Konfiguration (Secrets entfernt)\n"
            "  {\n"
            "    \"a\": [\n"
            "      true\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "\n"
            "Log (letzte 300 Zeilen, Secrets maskiert)\n"
            "-----------------------------------------\n"
            "first\n"
            "second\n"
            "\n");
}

std::string log_part(const std::string& report) {
  const std::string dashes = std::string(41, '-') + "\n";
  return report.substr(report.find(dashes) + dashes.size());
}

TEST(DiagnosticsReport, KeepsTheLast300LogLines) {
  struct Row {
    const char* name;
    std::optional<std::string> log;
    std::string expected;
  };
  std::string thousand, last300;
  for (int i = 1; i <= 1000; ++i) {
    thousand += "line " + std::to_string(i) + "\n";
    if (i > 700) last300 += "line " + std::to_string(i) + "\n";
  }
  std::string ten, ten_out;
  for (int i = 1; i <= 10; ++i) {
    ten += "l" + std::to_string(i) + (i < 10 ? "\n" : "");
    ten_out += "l" + std::to_string(i) + "\n";
  }
  const Row rows[] = {
      {"1000 lines", thousand, last300 + "\n"},
      {"10 lines, the last without line end", ten, ten_out + "\n"},
      {"empty log", "", "\n"},
      {"no log", std::nullopt, "‹kein Log vorhanden›\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto facts = facts_with(json::object());
    facts.log_text = row.log;
    EXPECT_EQ(log_part(diagnostics_report(facts)), row.expected);
  }
}

TEST(ExportDiagnostics, GathersFromItsSourcesAndWritesTheFile) {
  ScopedTempDir dir;
  const auto log = dir.path() / "Vessik.log";
  std::string log_bytes(3000, 'x');
  log_bytes += "\nbad \xFF byte\n";
  std::ofstream(log, std::ios::binary) << log_bytes;

  DiagnosticsSources sources;
  sources.version = "0.72.3";
  sources.bundle = "Korvane";
  sources.engine_python_path = [] { return std::string("/usr/bin/python3"); };
  sources.engine_script_path = [] { return std::string("/opt/korvane/vessik.py"); };
  sources.local_brain_status = [] { return LocalBrainFacts{false, true, true, "0.9.1"}; };
  sources.configuration = [] { return Result<json>(json{{"mcp_http_token", "mcp-4242"}}); };
  sources.log_path = log;

  const auto target = (dir.path() / "Korvane-Diagnose.txt").string();
  auto written = export_diagnostics(target, sources);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, target);
  const auto report = read_file(target);
  EXPECT_NE(report.find("  Python gebündelt: nein\n"), std::string::npos);
  EXPECT_NE(report.find("  Log:            " + log.string() + " (2 KB)\n"), std::string::npos);
  EXPECT_NE(report.find("  Version:        0.9.1\n"), std::string::npos);
  EXPECT_NE(report.find("  Architektur:    linux / "), std::string::npos);
  EXPECT_EQ(report.find("mcp-4242"), std::string::npos);
  // A log that is not valid UTF-8 counts as missing, though its size shows.
  EXPECT_NE(report.find("‹kein Log vorhanden›\n"), std::string::npos);

  // A folder that does not exist is not made.
  auto refused = export_diagnostics((dir.path() / "missing" / "report.txt").string(), sources);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Schreiben fehlgeschlagen: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// A pasted image or a long token has no blank for a megabyte: masking must neither recurse per
// character (a stack overflow) nor take long, and still mask what its rules mask.
TEST(DiagnosticsReport, LongUnbrokenValuesAreCutAndMasked) {
  const std::string megabyte(1 << 20, 'A');
  struct Row {
    const char* name;
    std::string body;      // a draft template's body
    std::string log_line;  // a line of the engine's log
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"a provider key", "sk-" + megabyte, "key sk-" + megabyte, {"sk-‹entfernt›"}},
      {"a bearer token", "Authorization: Bearer " + megabyte, "GET Bearer " + megabyte,
       {"Authorization: ‹entfernt›", "GET Bearer ‹entfernt›"}},
      {"credentials in a URL", "https://me:" + megabyte + "@host/x", "see https://me:pw@host/" + megabyte,
       {"https://‹entfernt›@host/", "https://‹entfernt›@host/AAAA"}},
      {"a plain image", "data:image/png;base64," + megabyte, megabyte,
       {"data:image/png;base64,AAAA", std::string(1000, 'A') + "…"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json configuration = {{"draft_templates", json::array({{{"body", row.body}, {"id", "t"}}})}};
    auto facts = facts_with(configuration);
    facts.log_text = row.log_line + "\n";
    std::string report;
    // On a thread of its own, as on the worker pool.
    std::thread([&] { report = diagnostics_report(facts); }).join();
    EXPECT_LT(report.size(), 64u * 1024) << "long values are cut";
    for (const auto& text : row.expected) EXPECT_NE(report.find(text), std::string::npos) << text;
    EXPECT_TRUE(utf8::is_valid(report));
  }
}

// Defaults given for a settings.json that is there and does not load are not the user's
// configuration: the report says that they are the defaults, and why, without the file's content.
TEST(ExportDiagnostics, SettingsThatDoNotLoadAreNamedAsTheDefaults) {
  const std::string note_start = "Konfiguration (Secrets entfernt)\n  ‹settings.json wurde nicht geladen (";
  const std::string note_end = "): gezeigt werden die Standardwerte, nicht die gespeicherte Konfiguration›\n";
  struct Row {
    const char* name;
    std::optional<std::string> content;  // none: a folder in its place
    std::string reason;                  // empty: it loads, no note
  };
  const Row rows[] = {
      {"a document that loads", R"({"mcp_http_port": 9001})", ""},
      {"not JSON", R"({"token": "tok-secret-4242)", "kein gültiges JSON"},
      {"not UTF-8", "{\"a\": \"\xff\"}", "kein gültiges UTF-8"},
      {"a value of the wrong kind", R"({"mcp_http_port": "tok-secret-4242"})",
       "Inhalt passt nicht zu den Einstellungen"},
      {"a folder in its place", std::nullopt, "nicht lesbar: Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    DiagnosticsSources sources;
    sources.settings_file = dir.path() / "settings.json";
    sources.log_path = dir.path() / "Vessik.log";
    if (row.content) {
      std::ofstream(sources.settings_file, std::ios::binary) << *row.content;
    } else {
      std::filesystem::create_directory(sources.settings_file);
    }
    const auto report = diagnostics_report(gather_diagnostics_facts(sources));
    if (row.reason.empty()) {
      EXPECT_EQ(report.find("nicht geladen"), std::string::npos);
      EXPECT_NE(report.find("\"mcp_http_port\": 9001"), std::string::npos);
    } else {
      EXPECT_NE(report.find(note_start + row.reason + note_end + "  {\n"), std::string::npos) << report;
      EXPECT_NE(report.find("\"mcp_http_port\": 8765"), std::string::npos) << "the defaults follow";
    }
    EXPECT_EQ(report.find("tok-secret-4242"), std::string::npos);
    if (row.content) EXPECT_EQ(read_file(sources.settings_file), *row.content) << "left as it is";
  }
}

// The log is read from its end; a bad byte in what is not kept does not hide the kept lines.
TEST(ExportDiagnostics, TheLogsLastLinesComeFromItsEnd) {
  ScopedTempDir dir;
  const auto log = dir.path() / "Vessik.log";
  std::string bytes = "old \xff line\n";
  std::string last300;
  for (int i = 1; i <= 1000; ++i) {
    bytes += "line " + std::to_string(i) + "\n";
    if (i > 700) last300 += "line " + std::to_string(i) + "\n";
  }
  std::ofstream(log, std::ios::binary) << bytes;
  DiagnosticsSources sources;
  sources.configuration = [] { return Result<json>(json::object()); };
  sources.log_path = log;
  EXPECT_EQ(log_part(diagnostics_report(gather_diagnostics_facts(sources))), last300 + "\n");
}

TEST(ExportDiagnostics, ConfigurationThatCannotBeHadIsSaidSo) {
  auto facts = facts_with(json());
  facts.configuration.reset();
  facts.configuration_error = "invalid type: null, expected struct Settings";
  const auto report = diagnostics_report(facts);
  EXPECT_NE(report.find("Konfiguration (Secrets entfernt)\n"
                        "  ‹Konfiguration nicht lesbar: invalid type: null, expected struct Settings›\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace korvane::app
