/*
 * Checks how a settings file is restricted to its user, both through the Windows tool icacls and
 * through POSIX mode bits. The icacls tests use a made-up environment and a recording runner, so
 * they start no program and can run on any platform. They cover the account name, the two argument
 * lists, the stop after a failed run and the error text. The last test changes real files in a
 * temporary folder and reads the modes back.
 */
#include "settings/file_rights.hpp"

#include <map>
#include <optional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace korvane::settings {
namespace {

using platform::ProbeOutcome;
using testing::TempFolder;

// The lookup owns its map, so it stays usable after the argument is gone. A name that is absent
// gives nullopt, while one set to "" gives an empty string; the domain rows need both cases.
platform::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Icacls, AccountFromDomainAndUser) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string account;
  };
  // An absent or empty domain is left out together with its backslash. A domain of blanks is not
  // trimmed and is kept as it stands.
  const Row rows[] = {
      {"domain and user", {{"USERDOMAIN", "CORP"}, {"USERNAME", "anna"}}, "CORP\\anna"},
      {"no domain", {{"USERNAME", "anna"}}, "anna"},
      {"empty domain", {{"USERDOMAIN", ""}, {"USERNAME", "anna"}}, "anna"},
      {"blank domain is a domain", {{"USERDOMAIN", "  "}, {"USERNAME", "anna"}}, "  \\anna"},
      {"no user", {{"USERDOMAIN", "CORP"}}, "CORP\\"},
      {"neither", {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(icacls_account(env_of(row.env)), row.account);
  }
  // The path is one list element, so its blank needs no quotes. The first run removes inherited
  // rights, and the second replaces the account's grants with full access.
  EXPECT_EQ(icacls_runs("C:\\Users\\anna\\App Data\\settings.json", "CORP\\anna"),
            (std::vector<std::vector<std::string>>{
                {"C:\\Users\\anna\\App Data\\settings.json", "/inheritance:r"},
                {"C:\\Users\\anna\\App Data\\settings.json", "/grant:r", "CORP\\anna:(F)"}}));
}

TEST(Icacls, ReportsTheFailingRunWithItsDetail) {
  const auto exited = [](int code, std::string out, std::string err) {
    ProbeOutcome outcome;
    outcome.exit_code = code;
    outcome.out = std::move(out);
    outcome.err = std::move(err);
    return outcome;
  };
  // A program that never started has a start error instead of an exit code, and that text becomes
  // the detail of the message.
  ProbeOutcome not_started;
  not_started.start_error = "The system cannot find the file specified. (os error 2)";
  const ProbeOutcome ok = exited(0, "processed 1 file", "");
  struct Row {
    const char* name;
    std::vector<ProbeOutcome> outcomes;
    std::string error;  // empty: success
    // A 1 here means that /grant:r must not be tried once /inheritance:r has failed.
    std::size_t runs;
  };
  // The detail is the trimmed standard error, or the trimmed standard output if that is blank. If
  // both are empty, the message ends after the colon. A byte that is not valid UTF-8, such as FF,
  // becomes U+FFFD, written here as EF BF BD.
  const Row rows[] = {
      {"both runs succeed", {ok, ok}, "", 2},
      {"tool cannot start", {not_started},
       "icacls /inheritance:r fehlgeschlagen: The system cannot find the file specified. (os error 2)", 1},
      {"first run fails: standard error, trimmed", {exited(1, "ignored", "  Zugriff verweigert\r\n")},
       "icacls /inheritance:r fehlgeschlagen: Zugriff verweigert", 1},
      {"second run fails: standard output when error is blank",
       {ok, exited(5, "\n  Ungueltiger Parameter \n", " \n")},
       "icacls /grant:r fehlgeschlagen: Ungueltiger Parameter", 2},
      {"second run fails silently", {ok, exited(1, "", "")}, "icacls /grant:r fehlgeschlagen: ", 2},
      {"invalid UTF-8 in the output", {exited(2, "", "bad \xFF byte")},
       "icacls /inheritance:r fehlgeschlagen: bad \xEF\xBF\xBD byte", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    const platform::ProbeRunner runner = [&](const std::string& program,
                                            const std::vector<std::string>& args) {
      // The call is recorded first, so size() - 1 is its own index. One run more than the row has
      // outcomes makes at() throw.
      calls.emplace_back(program, args);
      return row.outcomes.at(calls.size() - 1);
    };
    const auto status = restrict_with_icacls("C:\\k\\settings.json",
                                             env_of({{"USERNAME", "anna"}}), runner);
    EXPECT_EQ(status.ok() ? "" : status.error(), row.error);
    // Must stop the test on a mismatch, because calls[0] is read next.
    ASSERT_EQ(calls.size(), row.runs);
    EXPECT_EQ(calls[0].first, "icacls");
    EXPECT_EQ(calls[0].second, (std::vector<std::string>{"C:\\k\\settings.json", "/inheritance:r"}));
    if (calls.size() > 1) {
      EXPECT_EQ(calls[1].second,
                (std::vector<std::string>{"C:\\k\\settings.json", "/grant:r", "anna:(F)"}));
    }
  }
}

TEST(RestrictFileToUser, SetsUserOnlyRights) {
  TempFolder folder;
  const auto file = folder / "config.json";
  // The modes are set with chmod after creation because the umask could narrow them. Both start
  // wider than the expected result, so the checks below prove a change.
  testing::write_file(file, "{}");
  ::chmod(file.c_str(), 0664);
  const auto sub = folder / "sub";
  std::filesystem::create_directory(sub);
  ::chmod(sub.c_str(), 0755);

  ASSERT_TRUE(restrict_file_to_user(file).ok());
  ASSERT_TRUE(restrict_file_to_user(sub).ok());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask also covers the set-id and sticky bits, so none of them may be left over.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(sub.c_str(), &info), 0);
  // A folder keeps the execute bit for its owner, who could not enter it with 0600.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A missing file is reported as an error and not skipped; the text joins the failed step with
  // the system's message and number.
  const auto missing = restrict_file_to_user(folder / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "chmod fehlgeschlagen: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvane::settings
