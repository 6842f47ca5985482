/*
 * Runs GBrain's dream command as a child process, passes on the tail of its output and records
 * when the last real run ended. A request and the hourly check take the same mutex and then share
 * run_dream_in_turn, which finds the executable, starts it and writes the marker. The check reads
 * settings and marker while it holds that mutex and lets dream_due decide.
 */
#include "insights/dream.hpp"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "insights/reports.hpp"
#include "insights/schedule.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "runtime/gbrain_cli.hpp"
#include "settings/storage.hpp"

namespace korvane::insights {
namespace {

constexpr std::size_t kKeptLines = 6;
constexpr std::size_t kErrorChars = 400;

// Two GBrain dreams on one brain never run at once.
std::mutex& dream_turn() {
  static std::mutex turn;
  return turn;
}

// Symbolic links are followed, so a link to a file counts, while a directory or a missing target
// does not. Permission to execute is not tested here.
bool names_regular_file(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

settings::Settings settings_of(const DreamSite& site) {
  return site.load_settings ? site.load_settings() : settings::load_settings();
}

std::int64_t now_of(const DreamSite& site) { return site.now ? site.now() : unix_seconds_now(); }

std::string env_text(const runtime::Discovery& d, const char* name) {
  auto value = d.env(name);
  return value && utf8::is_valid(*value) ? *value : std::string();
}

// Expects the caller to hold dream_turn, which is not recursive: a holder that called run_dream
// instead would lock it a second time. The clock is read after the child has ended, so the marker
// holds the end of the run.
Result<std::string> run_dream_in_turn(const DreamSite& site, bool dry_run) {
  const runtime::Discovery& d = site.discovery;
  const runtime::RuntimeProbe probe = runtime::probe_bun_runtime(d);
  if (!names_regular_file(runtime::gbrain_executable_path_for(d, probe))) {
    return fail("Kein lokales GBrain gefunden.");
  }
  auto command = runtime::gbrain_run_command(d, probe, dream_path_value(d), runtime::gbrain_dream(dry_run));
  if (!command) return fail("gbrain-Aufruf nicht startbar: " + command.error());
  // With no input to read, the child cannot sit waiting for an answer.
  command->in = platform::Stdio::Null;
  command->out = platform::Stdio::Pipe;
  command->err = platform::Stdio::Pipe;
  auto ran = platform::run(std::move(*command));
  // A run that never started leaves the marker alone, so the scheduler can try again at its next
  // check.
  if (!ran) return fail("gbrain dream: " + ran.error());
  // A real run counts as the last one whatever its status, so a failing one is retried only
  // after the full gap.
  if (!dry_run) {
    (void)platform::write_file_atomic(dream_marker_path(), std::to_string(now_of(site)), {.mode = 0600});
  }
  if (!ran->status.success()) {
    return fail(utf8::cut_chars(utf8::trim(utf8::decode_lossy(ran->err)), kErrorChars));
  }
  return dream_output_text(utf8::decode_lossy(ran->out));
}

}  // namespace

std::filesystem::path dream_marker_path() {
  return platform::app_dir(platform::AppDirKind::Data) / "dream-last-run";
}

std::optional<std::int64_t> read_dream_last_run() {
  auto read = platform::read_whole_file(dream_marker_path());
  if (!read.bytes) return std::nullopt;
  return seconds_marker_value(*read.bytes);
}

std::string dream_path_value(const runtime::Discovery& d) {
  return env_text(d, "HOME") + "/.bun/bin:" + env_text(d, "PATH");
}

std::string dream_output_text(std::string_view out) {
  const std::vector<std::string_view> lines = split_lines(out);
  if (lines.empty()) return "Dream-Cycle abgeschlossen.";
  std::string text;
  // Eight lines give first = 2 and keep indexes 2 to 7. With four, the unsigned subtraction would
  // wrap around, hence the test.
  const std::size_t first = lines.size() > kKeptLines ? lines.size() - kKeptLines : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) text += '\n';
    text += lines[i];
  }
  return text;
}

Result<std::string> run_dream(const DreamSite& site, bool dry_run) {
  std::lock_guard<std::mutex> turn(dream_turn());
  return run_dream_in_turn(site, dry_run);
}

// Does not take the turn, so it answers while a run is going and then still shows the previous
// marker.
ordered_json dream_status(const DreamSite& site) {
  ordered_json status = ordered_json::object();
  status["available"] = names_regular_file(runtime::gbrain_executable_path(site.discovery));
  status["enabled"] = settings_of(site).dream_cycle_enabled;
  const auto last_run = read_dream_last_run();
  status["last_run"] = last_run ? ordered_json(*last_run) : ordered_json(nullptr);
  return status;
}

bool dream_due(bool enabled, bool available, std::optional<std::int64_t> last_run, std::int64_t now) {
  if (!enabled || !available) return false;
  if (!last_run) return true;
  std::int64_t since = 0;
  // Only a marker far below zero overflows the difference, and that one lies long enough back.
  if (__builtin_sub_overflow(now, *last_run, &since)) return true;
  // With a last run at 1,000,000 the cycle is due at 1,072,000 and not a second earlier. A marker
  // in the future gives a negative difference and holds it back.
  return since >= kDreamMinimumGap;
}

void dream_check(const DreamSite& site) {
  std::lock_guard<std::mutex> turn(dream_turn());
  const bool enabled = settings_of(site).dream_cycle_enabled;
  if (!enabled) return;
  const bool available = names_regular_file(runtime::gbrain_executable_path(site.discovery));
  if (!dream_due(enabled, available, read_dream_last_run(), now_of(site))) return;
  (void)run_dream_in_turn(site, false);
}

// The site is kept inside the callback and lives with it. Its empty settings function makes each
// check load the settings again, so a changed switch takes effect at the next check.
void start_dream_scheduler() {
  // Each check is due an hour after the previous one was, however long its run took.
  start_schedule({std::chrono::hours(1), std::chrono::hours(1), CountFrom::due},
                 [site = DreamSite{}] { dream_check(site); });
}

}  // namespace korvane::insights
