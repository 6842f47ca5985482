/*
 * Narrows the access to a path, with two `icacls` runs on Windows and one `chmod` elsewhere.
 * `restrict_file_to_user` picks the way at run time and hands the process environment and runner
 * to `restrict_with_icacls`, which takes them as arguments so that others can be substituted. The
 * first failure ends the work and is returned as text; earlier steps are not undone.
 */
#include "settings/file_rights.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "base/utf8.hpp"
#include "platform/os.hpp"
#include "platform/os_error.hpp"

namespace korvane::settings {

std::string icacls_account(const platform::EnvLookup& env) {
  const std::string user = env("USERNAME").value_or("");
  const std::string domain = env("USERDOMAIN").value_or("");
  return domain.empty() ? user : domain + "\\" + user;
}

std::vector<std::vector<std::string>> icacls_runs(const std::string& path,
                                                  const std::string& account) {
  return {{path, "/inheritance:r"}, {path, "/grant:r", account + ":(F)"}};
}

Status run_icacls(const std::vector<std::string>& args, const platform::ProbeRunner& run) {
  const platform::ProbeOutcome outcome = run("icacls", args);
  // `start_error` is read only when the program did not start; the exit code counts only after
  // this check.
  if (!outcome.started()) return fail(*outcome.start_error);
  if (outcome.exit_code == 0) return {};
  std::string detail = utf8::trim(utf8::decode_lossy(outcome.err));
  if (detail.empty()) detail = utf8::trim(utf8::decode_lossy(outcome.out));
  return fail(detail);
}

Status restrict_with_icacls(const std::string& path, const platform::EnvLookup& env,
                            const platform::ProbeRunner& run) {
  const auto runs = icacls_runs(path, icacls_account(env));
  if (auto status = run_icacls(runs[0], run); !status) {
    return fail("icacls /inheritance:r fehlgeschlagen: " + status.error());
  }
  if (auto status = run_icacls(runs[1], run); !status) {
    return fail("icacls /grant:r fehlgeschlagen: " + status.error());
  }
  return {};
}

Status restrict_file_to_user(const std::filesystem::path& path) {
  if (platform::os() == platform::Os::Windows) {
    return restrict_with_icacls(utf8::decode_lossy(path.string()), platform::process_env(),
                                platform::run_probe_process);
  }
  struct stat info {};
  // A folder needs the execute bit to be entered, hence 0700. When `stat` fails the mode is 0600,
  // and `chmod` then reports its own error if the path cannot be reached.
  const mode_t mode = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0700 : 0600;
  if (::chmod(path.c_str(), mode) != 0) {
    return fail("chmod fehlgeschlagen: " + platform::os_error_text(errno));
  }
  return {};
}

}  // namespace korvane::settings
