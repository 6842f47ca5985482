#include "base/secret_mask.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace korvane {
namespace {

// A child's line may show a secret it was handed in any form, not only in the forms masked
// everywhere: the values handed to it are masked wherever they stand.
TEST(MaskOutputLine, MasksTheSecretsAChildWasHandedInAnyForm) {
  const std::string token(43, 'T');
  const std::vector<std::string> known = {token, "gb-secret-77", "abc"};
  struct Row {
    const char* name;
    std::string line, masked;
  };
  const Row rows[] = {
      {"the token after a colon", "MCP token: " + token, "MCP token: ‹entfernt›"},
      {"the token alone, twice", token + " " + token, "‹entfernt› ‹entfernt›"},
      {"the token in a sentence", "listening, clients use " + token + " now",
       "listening, clients use ‹entfernt› now"},
      {"a key of the profile in a JSON text", R"({"profile":"gb-secret-77"})", R"({"profile":"‹entfernt›"})"},
      {"a value too short to be masked alone", "abc and more", "abc and more"},
      {"the forms masked everywhere", "env GBRAIN_TOKEN=other set", "env GBRAIN_TOKEN=‹entfernt›"},
      {"a plain line stays", "Uvicorn running on 127.0.0.1 port 8765", "Uvicorn running on 127.0.0.1 port 8765"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(mask_output_line(row.line, known), row.masked);
  }
}

// The one log door masks what slips through in a detail, a child's output for instance.
TEST(LogLine, MasksSecretsInWhatItIsGiven) {
  struct Row {
    const char* name;
    std::string detail, logged;
  };
  const Row rows[] = {
      {"an assignment", "gbrain: GBRAIN_TOKEN=s3cr3t refused", "gbrain: GBRAIN_TOKEN=‹entfernt› refused"},
      {"a bearer token", "401 for Bearer abc.def", "401 for Bearer ‹entfernt›"},
      {"credentials in a URL", "GET https://me:pw@host.example.com/x", "GET https://‹entfernt›@host.example.com/x"},
      {"a provider key", "rejected key sk-ant-123456789", "rejected key sk-‹entfernt›"},
      {"a plain detail stays", "/tmp/a b/settings.json: No such file", "/tmp/a b/settings.json: No such file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ::testing::internal::CaptureStderr();
    log_line("routine", "message", row.detail);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[korvane] routine: message -- " + row.logged + "\n");
  }
}

}  // namespace
}  // namespace korvane
