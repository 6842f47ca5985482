/*
 * Checks how the program describes the machine it runs on: first whether an interpreter path
 * belongs to the bundle, then the full report and its JSON form. Discovery is replaced by two
 * lambdas for environment and program lookup, so the programs installed on the test machine do not
 * affect the result.
 */
#include "runtime/environment_check.hpp"

#include <map>

#include <gtest/gtest.h>

namespace korvane::runtime {
namespace {

// Slashes of both kinds and any letter case match, but the name must end the path: "python3.11"
// fails, and so does "pythonista" as a folder.
TEST(EnvironmentCheck, BundledInterpreterByItsPath) {
  const std::pair<const char*, bool> rows[] = {
      {"C:\\Program Files\\Korvane\\Resources\\Python\\python.exe", true},
      {"/opt/korvane/resources/python/bin/python3", true},
      {"/opt/korvane/python/bin/python3", true},
      {"/PYTHON/BIN/PYTHON3", true},
      {"/python/bin/python3", true},  // exactly 19 bytes
      {"/usr/bin/python3", false},
      {"python", false},
      {"", false},
      {"/opt/resources/pythonista/python3", false},
      {"/opt/python/bin/python3.11", false},
  };
  for (const auto& [path, bundled] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_bundled_python(path), bundled);
  }
}

TEST(EnvironmentCheck, LooksAtTheMachineAndAnswersInKeyOrder) {
  const std::map<std::string, std::string> on_path = {{"soffice", "/usr/bin/soffice"},
                                                      {"claude", "/usr/local/bin/claude"}};
  // Records each lookup, because the order and the absence of repeated lookups are part of the
  // expectation.
  std::vector<std::string> asked;
  Discovery d;
  d.env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return "/nonexistent/korvane-home";
    return std::nullopt;
  };
  d.find = [&](const std::string& name) -> std::optional<std::string> {
    asked.push_back(name);
    auto it = on_path.find(name);
    if (it == on_path.end()) return std::nullopt;
    return it->second;
  };
  const EnvironmentCheck check = check_environment(d, "/usr/bin/python3");
  EXPECT_EQ(asked, (std::vector<std::string>{"soffice", "pdftotext", "node", "brew", "claude"}));
  // The comparison is on text, so it fixes the key order too, which differs from the lookup order.
  // Node is looked up but has no key of its own.
  EXPECT_EQ(dump_compact(check.to_json()),
            R"({"quick_action_installed":false,"quick_action_current":false,"python_bundled":false,)"
            R"("soffice":true,"pdftotext":false,"claude":true,"brew":false,"local_brain_runtime":"none",)"
            R"("local_brain_runtime_reason":"","libreoffice_state":"available","pdftotext_state":"missing"})");

  // Filled by hand to reach names that the machine above does not produce.
  EnvironmentCheck crashed;
  crashed.runtime = {LocalBrainRuntime::BunCrashed, "Bun-Version unbekannt"};
  crashed.pdftotext = true;
  const auto json = crashed.to_json();
  EXPECT_EQ(json["local_brain_runtime"], "bun_crashed");
  EXPECT_EQ(json["local_brain_runtime_reason"], "Bun-Version unbekannt");
  EXPECT_EQ(json["pdftotext_state"], "available");
  EXPECT_STREQ(dependency_state_name(DependencyState::RequiresAdmin), "requires_admin");
  EXPECT_STREQ(dependency_state_name(DependencyState::NotAvailableOnPlatform), "not_available_on_platform");
}

}  // namespace
}  // namespace korvane::runtime
