#include "insights/aha.hpp"

#include <sys/stat.h>

#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "capture/history.hpp"
#include "platform/atomic_file.hpp"
#include "platform/date.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"

namespace korvane::insights {
namespace {

// Any entry whose metadata reads counts, a folder included.
bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> read_first_seen() {
  const auto read = platform::read_whole_file(aha_first_seen_path());
  if (!read.bytes) return std::nullopt;
  auto text = utf8::decode_strict(*read.bytes);
  if (!text) return std::nullopt;
  return utf8::trim(*text);
}

}  // namespace

std::filesystem::path aha_first_seen_path() {
  return platform::app_dir(platform::AppDirKind::Data) / "aha-first-seen";
}

std::filesystem::path aha_done_path() { return platform::app_dir(platform::AppDirKind::Data) / "aha-done"; }

void record_aha_first_seen() {
  const auto path = aha_first_seen_path();
  if (entry_exists(path)) return;
  const auto today = platform::run_date({"+%F"});
  if (!today) return;
  // Never replaces a marker another start wrote meanwhile.
  (void)platform::write_file_atomic(path, *today, {.mode = 0600, .replace_existing = false});
}

bool aha_due(bool done, const std::optional<std::string>& first_seen,
             const std::optional<std::string>& cutoff, std::size_t ok_count) {
  if (!cutoff || done) return false;
  if (ok_count >= kAhaPushThreshold) return true;
  return first_seen && *first_seen <= *cutoff;
}

ordered_json aha_status() {
  const bool done = entry_exists(aha_done_path());
  const auto first_seen = read_first_seen();
  const auto cutoff = platform::run_date({"-v-14d", "+%F"});
  // Without a cutoff the history is not read; with one, it is counted only as far as the offer
  // needs, and never built as a list: a long history would leave the process that much larger.
  const std::size_t count = cutoff && !done ? capture::count_ok_history(kAhaPushThreshold) : 0;
  ordered_json status = ordered_json::object();
  status["eligible"] = aha_due(done, first_seen, cutoff, count);
  return status;
}

void aha_dismiss() { (void)platform::write_file_atomic(aha_done_path(), "1", {.mode = 0600}); }

Result<json> aha_questions(const std::string& profile) {
  auto child = brain::spawn_engine(profile, {"--aha-questions", "5"});
  if (!child) return Error{child.error()};
  const auto ran = brain::collect_engine_output(*child);
  if (!ran) return Error{ran.error()};
  return brain::parse_engine_output(ran->out, ran->err, ran->status);
}

}  // namespace korvane::insights
