#pragma once
// The integrations tests' site: a temporary home with the assistants' folders as a test makes
// them, a resource folder, and an engine at fixed paths (with a quote and a backslash in them,
// so every writer's escaping shows).

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "integrations/places.hpp"
#include "support/fixtures.hpp"

namespace korvane::integrations::testing {

inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct SiteFixture {
  korvane::testing::ScopedTempDir dir;
  std::map<std::string, std::string> env = {
      {"VAVAZI_ZIRA_PYTHON", "/opt/py \"3\"/python3"},
      {"VAVAZI_ZIRA_SCRIPT", "/opt/eng\\ine/vessik.py"},
  };
  Site site;

  SiteFixture() {
    site.places.home = dir.path() / "home";
    site.places.claude_dir = dir.path() / "config" / "Claude";
    site.places.support_dir = dir.path() / "data" / "de.talvik.korvane";
    std::filesystem::create_directories(site.places.home);
    std::filesystem::create_directories(resources());
    site.resource_dir = [this] { return std::optional(resources()); };
    site.engine.env = [this](const char* name) -> std::optional<std::string> {
      auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
  }
  std::filesystem::path resources() const { return dir.path() / "program"; }
};

}  // namespace korvane::integrations::testing
