#include "insights/knowledge_report.hpp"

#include <gtest/gtest.h>

#include "insights_fixture.hpp"
#include "platform/date.hpp"

namespace korvane::insights {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMay10 = 1715342400;  // 2024-05-10 12:00 UTC; 7 days back is 2024-05-03

// Of the eight entries four are fresh: the person of May 3 and three whose type is empty, absent
// or a number, which are grouped as "sonstiges". The page of May 2 at 23:59:59 is too old, and a
// page whose date is missing or not a string cannot be placed in the period. The plain string
// still counts in the total but is never fresh, which is why an empty start date gives 7 and not
// 8.
TEST(KnowledgeReport, PagesCountFromTheStartDateWithTheirTopTypes) {
  const json pages = json::parse(R"([
    {"updated_at": "2024-05-03T08:00:00Z", "type": "person"},
    {"updated_at": "2024-05-10", "type": ""},
    {"updated_at": "2024-05-02T23:59:59Z", "type": "person"},
    {"type": "person"},
    {"updated_at": 20240504, "type": "person"},
    {"updated_at": "2024-05-04"},
    "not a page",
    {"updated_at": "2024-05-05", "type": 7}
  ])");
  struct Row {
    const char* name;
    json list;
    std::uint32_t total, fresh;
    std::vector<std::pair<std::string, std::uint32_t>> types;
  };
  const Row rows[] = {
      {"an array", pages, 8, 4, {{"sonstiges", 3}, {"person", 1}}},
      {"an object with pages", json{{"pages", pages}}, 8, 4, {{"sonstiges", 3}, {"person", 1}}},
      {"an empty array", json::array(), 0, 0, {}},
      {"pages not an array", json{{"pages", "x"}}, 0, 0, {}},
      {"a number", 5, 0, 0, {}},
      {"null", nullptr, 0, 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto figures = count_pages(row.list, "2024-05-03");
    EXPECT_EQ(figures.total, row.total);
    EXPECT_EQ(figures.fresh, row.fresh);
    EXPECT_EQ(figures.top_types, row.types);
  }
  // With no start date every page is fresh.
  EXPECT_EQ(count_pages(pages, "").fresh, 7u);

  // Counts 5, 3, 3, 2, 1, 1 of e, b, a, c, f, d: ties by name, the sixth dropped.
  json typed = json::array();
  for (const auto& [type, n] : {std::pair{"e", 5}, {"b", 3}, {"a", 3}, {"c", 2}, {"f", 1}, {"d", 1}}) {
    for (int i = 0; i < n; ++i) typed.push_back({{"updated_at", "2024-06-01"}, {"type", type}});
  }
  EXPECT_EQ(count_pages(typed, "2024-05-03").top_types,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"e", 5}, {"a", 3}, {"b", 3}, {"c", 2}, {"d", 1}}));

  // Text that is not exactly one JSON document gives no figures at all, which is different from a
  // list of zero pages. Whitespace around the document is accepted, and an object without fields
  // still counts as a page.
  EXPECT_FALSE(page_figures_of("Fehler: keine Verbindung", "").has_value());
  EXPECT_FALSE(page_figures_of("[] []", "").has_value());
  EXPECT_EQ(page_figures_of(" \n[{}]\n", "")->total, 1u);
}

TEST(KnowledgeReport, TheDocumentHasTheLinesOfItsFigures) {
  const PageFigures some{120, 9, {{"person", 5}, {"projekt", 4}}};
  const PageFigures none{0, 0, {}};
  struct Row {
    const char* name;
    KnowledgeFigures figures;
    std::string body;
  };
  // The rows set absent values against zero or empty ones. An absent previous count drops the
  // bracket after the fresh pages, while the questions line prints its previous number even when
  // it is 0. An absent page list turns two lines into "nicht verfügbar" and hides the stored 7. An
  // absent paragraph leaves out the last section, but an empty one keeps its heading.
  const Row rows[] = {
      {"everything", {some, 7, 12, 4, 3, "Viel Neues.\nZweite Zeile."},
       "- **Bestand:** 120 Notizen\n- **Neu/aktualisiert:** 9 (Vorperiode: 7)\n"
       "- **Je Typ:** person 5 · projekt 4\n- **Fragen aus der App:** 12 (Vorperiode: 4)\n"
       "- **Offene Widersprüche:** 3\n\n## Das hat sich getan\n\nViel Neues.\nZweite Zeile.\n"},
      {"first run, no types, no contradictions, no paragraph", {none, std::nullopt, 0, 0, 0, std::nullopt},
       "- **Bestand:** 0 Notizen\n- **Neu/aktualisiert:** 0\n- **Fragen aus der App:** 0 (Vorperiode: 0)\n"
       "- **Offene Widersprüche:** 0\n"},
      {"no page list, no count, an empty paragraph", {std::nullopt, 7, 1, 2, std::nullopt, ""},
       "- Bestand: nicht verfügbar\n- Neu/aktualisiert: nicht verfügbar\n"
       "- **Fragen aus der App:** 1 (Vorperiode: 2)\n- Widersprüche: nicht verfügbar\n\n"
       "## Das hat sich getan\n\n\n"},
  };
  // The title holds a line break on purpose: it goes into the heading unchanged.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(render_knowledge_report("Wochen\nbericht", "letzte 7 Tage", row.figures),
              "# Wochen\nbericht\n\n## Kennzahlen (letzte 7 Tage)\n\n" + row.body);
  }
  // Only the exact word "daily" selects the one-day period. Other spellings, the empty text and
  // unknown words fall back to seven days.
  EXPECT_EQ(knowledge_period("daily").label, std::string("heute"));
  for (const char* other : {"weekly", "Daily", "", " daily", "monthly"}) {
    EXPECT_EQ(knowledge_period(other).days, 7u) << other;
  }
  // Without a page count the prompt says "unbekannt viele" in place of a number, so the engine is
  // not told that nothing changed.
  EXPECT_EQ(knowledge_summary_prompt("heute", std::nullopt, 3),
            "Fasse für einen kurzen Wissensbericht in EINEM Absatz (3-4 Sätze) zusammen, was sich in meinem "
            "Second Brain im Zeitraum (heute) inhaltlich getan hat. Kennzahlen als Kontext: unbekannt viele "
            "Notizen neu/aktualisiert, 3 Fragen gestellt. Nenne 1-2 konkrete inhaltliche Entwicklungen aus "
            "den Notizen des Zeitraums. Gib NUR den Absatz aus.");
}

class KnowledgeReportRun : public testing::InsightsTest {
 protected:
  // The base SetUp has to run first, because it points the XDG folders at the temporary directory
  // that the settings and usage files are then written to.
  void SetUp() override {
    InsightsTest::SetUp();
    // Two brains; the report is for the second, which is not the default.
    settings::Settings s;
    for (const char* id : {"one", "two"}) {
      settings::GbrainProfile profile;
      profile.id = id;
      profile.name = id;
      profile.url = std::string("fake://") + id;
      s.gbrain_profiles.push_back(profile);
    }
    s.default_gbrain = "one";
    use_settings(s);
    // With today pinned to May 10, the weekly question count covers May 4 to 10 and gives 2 + 1 =
    // 3, so "dossier" events count as well. May 3 already belongs to the previous period and gives
    // 5. For pages, however, May 3 is still inside the period.
    write(data_dir() / "usage-stats.json",
          R"({"2024-05-10":{"fragen":2},"2024-05-04":{"dossier":1},"2024-05-03":{"fragen":5}})");
  }
  fs::path counts() { return data_dir() / "wissensbericht-last.json"; }
  // Gives the second brain its own answers and three contradictions, while the shared brain file
  // has none. A report that asked the wrong brain would show 0 contradictions instead of 3. Both
  // arguments are handed over as they are, so a test can also supply text that is no JSON.
  void brains(const json& pages, const char* think) {
    write(temp_.path() / "two.json",
          json{{"answers", {{"--list-pages", pages}, {"--think", think}}},
               {"contradictions", json::array({"x", "y", "z"})}}
              .dump());
    use_brain({{"brains_by_url", {{"fake://two", "two.json"}}}, {"contradictions", json::array()}});
  }
  // Returns the recorded questions oldest first, one JSON object per line, so back() is the prompt
  // of the latest build.
  std::vector<std::string> asked() {
    std::vector<std::string> questions;
    std::istringstream lines(read(temp_.path() / "brain.json.asked"));
    for (std::string line; std::getline(lines, line);) questions.push_back(json::parse(line)["question"]);
    return questions;
  }

  platform::ScopedDateOverride date_{kMay10, "UTC"};
};

TEST_F(KnowledgeReportRun, FiguresOfTheReportsOwnBrainAndThePreviousRunsCount) {
  // Two pages exist, but only the one of May 3 is fresh, which also keeps the older person out of
  // the type line.
  brains(json{{"pages", {{{"updated_at", "2024-05-03T08:00:00Z"}, {"type", "person"}},
                         {{"updated_at", "2024-05-02"}, {"type", "person"}}}}},
         R"({"answer":"Anna kam dazu."})");
  const std::string head = "# Woche\n\n## Kennzahlen (letzte 7 Tage)\n\n- **Bestand:** 2 Notizen\n";
  const std::string tail =
      "- **Je Typ:** person 1\n- **Fragen aus der App:** 3 (Vorperiode: 5)\n- **Offene Widersprüche:** 3\n\n"
      "## Das hat sich getan\n\nAnna kam dazu.\n";
  EXPECT_EQ(build_knowledge_report("w", "Woche", "weekly", "two"), head + "- **Neu/aktualisiert:** 1\n" + tail);
  // The first run has no stored count and prints no bracket, but leaves 1 behind for the second
  // run. That run passes an empty frequency and still gets the weekly period.
  EXPECT_EQ(read(counts()), R"({"w":1})");
  EXPECT_EQ(build_knowledge_report("w", "Woche", "", "two"),
            head + "- **Neu/aktualisiert:** 1 (Vorperiode: 1)\n" + tail);
  EXPECT_EQ(asked().back(),
            "Fasse für einen kurzen Wissensbericht in EINEM Absatz (3-4 Sätze) zusammen, was sich in meinem "
            "Second Brain im Zeitraum (letzte 7 Tage) inhaltlich getan hat. Kennzahlen als Kontext: 1 Notizen "
            "neu/aktualisiert, 3 Fragen gestellt. Nenne 1-2 konkrete inhaltliche Entwicklungen aus den Notizen "
            "des Zeitraums. Gib NUR den Absatz aus.");

  // A page list that is no JSON leaves the stored count alone; the daily period counts today only.
  brains("Fehler: keine Verbindung", "Ruhiger Tag.");
  write(counts(), R"({"w":1,"other":4})");
  // An engine answer that is plain text, not an object with "answer", becomes the paragraph as it
  // stands. The question count is 2 for May 10 and 0 for the day before.
  EXPECT_EQ(build_knowledge_report("w", "Tag", "daily", "two"),
            "# Tag\n\n## Kennzahlen (heute)\n\n- Bestand: nicht verfügbar\n- Neu/aktualisiert: nicht verfügbar\n"
            "- **Fragen aus der App:** 2 (Vorperiode: 0)\n- **Offene Widersprüche:** 3\n\n"
            "## Das hat sich getan\n\nRuhiger Tag.\n");
  EXPECT_EQ(read(counts()), R"({"w":1,"other":4})");
  EXPECT_NE(asked().back().find("(heute) inhaltlich getan hat. Kennzahlen als Kontext: unbekannt viele"),
            std::string::npos);

  // An invalid counter file is kept aside and replaced by this report's entry.
  brains(json::array(), R"({"answer":""})");
  write(counts(), R"({"w":-1,"other":4})");
  // The line break directly after the 0 matters: it shows that no previous count was taken from
  // the invalid file. One negative value discards the whole map, so "other" survives only in the
  // copy kept aside.
  EXPECT_NE(build_knowledge_report("w", "W", "weekly", "two").find("- **Neu/aktualisiert:** 0\n"), std::string::npos);
  EXPECT_EQ(read(counts()), R"({"w":0})");
  EXPECT_EQ(read(data_dir() / "wissensbericht-last.json.invalid"), R"({"w":-1,"other":4})");
}

// When the engine fails, the report is still built. The question counts remain because they come
// from usage-stats.json, and the summary section is left out.
TEST_F(KnowledgeReportRun, FailingEngineRunsGiveTheFallbackLines) {
  use_brain(json::object());
  env_.set("KORVANE_FAKE_ENGINE", "stderr:kaputt;exit:1");
  EXPECT_EQ(build_knowledge_report("w", "W", "weekly", "two"),
            "# W\n\n## Kennzahlen (letzte 7 Tage)\n\n- Bestand: nicht verfügbar\n- Neu/aktualisiert: nicht verfügbar\n"
            "- **Fragen aus der App:** 3 (Vorperiode: 5)\n- Widersprüche: nicht verfügbar\n");
  env_.unset("KORVANE_FAKE_ENGINE");
  // With no page figures nothing may be stored, otherwise the next report would show a previous
  // period that was never counted.
  EXPECT_FALSE(fs::exists(counts()));
}

}  // namespace
}  // namespace korvane::insights
