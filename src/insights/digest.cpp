/*
 * Counts the successful pushes in the history within the last day or week, words the count as a
 * German line and delivers it. Entries pass one at a time through DigestCount, and
 * compose_digest_text adds the optional counts to its line. The scheduled check and the digest on
 * request notify, post and write the marker file, while the export only writes Markdown. Without a
 * counted note none of them starts the engine.
 */
#include "insights/digest.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "brain/exports.hpp"
#include "insights/followups.hpp"
#include "insights/reports.hpp"
#include "insights/schedule.hpp"
#include "insights/webhook.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "platform/keep_aside.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"

namespace korvane::insights {
namespace {

constexpr const char* kTitle = "Korvane Rückblick";

// A push time in milliseconds; anything but an unsigned integer reads as 0.
std::uint64_t entry_ts(const json& entry) {
  auto it = entry.find("ts");
  if (it == entry.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

std::int64_t clock_now() { return unix_seconds_now(); }

}  // namespace

DigestPeriod digest_period(std::string_view frequency) {
  if (frequency == "daily") return {86400, "heute", "Heute", "Tages"};
  return {604800, "diese Woche", "Diese Woche", "Wochen"};
}

std::filesystem::path digest_marker_path() {
  return platform::app_dir(platform::AppDirKind::Data) / "digest-last-run";
}

std::optional<std::int64_t> read_digest_last_run() {
  auto read = platform::read_whole_file(digest_marker_path());
  if (!read.bytes) return std::nullopt;
  return seconds_marker_value(*read.bytes);
}

// The stored value is read only to be replaced. A failure goes to the log and not to the caller,
// so the next check measures from whatever the file still holds.
void write_digest_last_run(std::int64_t now) {
  auto written = platform::update_document(
      digest_marker_path(),
      [](const platform::FileRead& current) -> std::optional<std::int64_t> {
        if (!current.bytes) return std::nullopt;
        return seconds_marker_value(*current.bytes);
      },
      [&](std::int64_t& value) { value = now; }, [](std::int64_t value) { return std::to_string(value); });
  if (!written) {
    log_line("write_digest_last_run", "digest-last-run not replaced", written.error());
  }
}

namespace {

// The notes of a period and their methods, counted entry by entry.
class DigestCount {
 public:
  // The cutoff turns the clock's seconds into the history's milliseconds: with "daily" and now =
  // 1,000,000 it is (1,000,000 - 86,400) * 1000 = 913,600,000.
  DigestCount(std::string_view frequency, std::int64_t now)
      : period_(digest_period(frequency)), cutoff_((now - period_.seconds) * 1000) {}

  void add(const json& entry) {
    if (!entry.is_object()) return;
    const auto status = entry.find("status");
    if (status == entry.end() || !status->is_string() || status->get_ref<const std::string&>() != "ok") {
      return;
    }
    const std::uint64_t ts = entry_ts(entry);
    // The sign is tested first because a clock less than one period after the epoch gives a
    // negative cutoff, which the cast would turn into a huge number that drops every entry. An
    // entry exactly at the cutoff counts, and so does one stamped later than now.
    if (cutoff_ > 0 && ts < static_cast<std::uint64_t>(cutoff_)) return;
    ++notes_;
    // A note without a usable method still counts as a note, so the methods may add up to fewer
    // than the notes or be missing altogether.
    if (const auto method = entry.find("method");
        method != entry.end() && method->is_string() && !method->get_ref<const std::string&>().empty()) {
      ++methods_[method->get<std::string>()];
    }
  }

  std::optional<std::string> line() const {
    if (notes_ == 0) return std::nullopt;
    std::vector<std::pair<std::string, std::uint32_t>> ranked(methods_.begin(), methods_.end());
    // The map yields the methods in alphabetical order and the stable sort keeps it among equals:
    // with audio 1, pdf 2 and text 2 the line names pdf, then text.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Three notes of a week, two read as text and one as pdf, give "3 neue Notizen diese Woche ·
    // Extraktion meist: text, pdf". The full stop ends only a line without methods.
    std::string line = std::to_string(notes_) + " " + (notes_ == 1 ? "neue Notiz" : "neue Notizen") + " " +
                       period_.summary_word;
    if (ranked.empty()) return line + ".";
    // The methods say how the engine read the files ("text", "pdf"): named as that, not as topics.
    line += " · Extraktion meist: " + ranked[0].first;
    if (ranked.size() > 1) line += ", " + ranked[1].first;
    return line;
  }

 private:
  // Must stay declared before cutoff_, whose initialiser reads its seconds: members are
  // initialised in the order of declaration.
  DigestPeriod period_;
  std::int64_t cutoff_;
  std::uint32_t notes_ = 0;
  std::map<std::string, std::uint32_t> methods_;
};

}  // namespace

std::optional<std::string> digest_summary_line_of(const json& entries, std::string_view frequency,
                                                  std::int64_t now) {
  DigestCount count(frequency, now);
  for (const auto& entry : entries) count.add(entry);
  return count.line();
}

std::optional<std::string> digest_summary_line_in(const capture::HistoryStore& history,
                                                  std::string_view frequency, std::int64_t now) {
  // Entry by entry: the whole history as values would leave the process that much larger.
  DigestCount count(frequency, now);
  history.for_each_entry([&](const json& entry) { count.add(entry); });
  return count.line();
}

std::optional<std::size_t> count_open_contradictions() {
  return count_open_contradictions_in(settings::load_settings().default_gbrain);
}

std::optional<std::size_t> count_open_contradictions_in(std::string_view profile) {
  const auto settings = settings::load_settings();
  brain::EngineStart start;
  start.args = {"--contradictions"};
  start.env = settings::engine_env_for_profile(settings, profile);
  start.err = platform::Stdio::Null;
  const auto ran = brain::run_engine(start);
  if (!ran || !ran->status.success()) return std::nullopt;
  auto value = parse_json(utf8::trim(utf8::decode_lossy(ran->out)));
  if (!value || !value->is_object()) return std::nullopt;
  const auto list = value->find("contradictions");
  if (list == value->end() || !list->is_array()) return std::nullopt;
  return list->size();
}

// None and zero both leave a part out, so a failed engine run only shortens the digest. With 2
// contradictions and 1 follow-up the summary gains " · 2 Widersprueche · 1 faelliger Punkt".
std::string compose_digest_parts(const std::string& summary, std::optional<std::size_t> contradictions,
                                 std::optional<std::size_t> followups) {
  std::string text = summary;
  if (contradictions && *contradictions != 0) {
    text += " · " + std::to_string(*contradictions) + " " +
            (*contradictions == 1 ? "Widerspruch" : "Widersprueche");
  }
  if (followups && *followups != 0) {
    text += " · " + std::to_string(*followups) + " " +
            (*followups == 1 ? "faelliger Punkt" : "faellige Punkte");
  }
  return text;
}

std::string compose_digest_text(const std::string& summary) {
  const auto settings = settings::load_settings();
  std::optional<std::size_t> contradictions;
  std::optional<std::size_t> followups;
  // The engine runs before the follow-ups are read.
  if (settings.digest_include_contradictions) contradictions = count_open_contradictions();
  if (settings.digest_include_followups) followups = open_followups().size();
  return compose_digest_parts(summary, contradictions, followups);
}

std::string digest_webhook_text(const std::string& digest) {
  return truncate_for_webhook("**Korvane Rückblick**\n\n" + digest, kWebhookLimit);
}

// With "daily" and a marker of 1,000,000, a check at 1,086,399 returns and one at 1,086,400 goes
// on to the digest.
void digest_check(platform::Shell& shell, std::int64_t now) {
  const auto settings = settings::load_settings();
  if (!settings.digest_enabled) return;
  const auto period = digest_period(settings.digest_frequency);
  const auto marker = read_digest_last_run();
  // Without a readable marker the check only starts the period, so the first digest comes one full
  // period later.
  if (!marker) {
    write_digest_last_run(now);
    return;
  }
  // A marker in the future holds the digest back until the clock has passed it by a period.
  std::int64_t since = 0;
  // Only a marker far below zero overflows the difference, and that one lies long enough back.
  if (!__builtin_sub_overflow(now, *marker, &since) && since < period.seconds) return;
  if (auto summary = digest_summary_line_in(capture::HistoryStore::of_app(), settings.digest_frequency, now)) {
    const std::string digest = compose_digest_text(*summary);
    shell.notify(kTitle, digest);
    // Blank text counts as no webhook. The result of the post is dropped and the marker is written
    // either way, so a digest whose post failed is not sent again.
    if (const auto url = utf8::trim(settings.digest_webhook_url); !url.empty()) {
      (void)post_webhook(url, digest_webhook_text(digest));
    }
  }
  // A quiet period restarts the period as a delivered digest does.
  write_digest_last_run(now);
}

// The callback keeps a reference to the shell and outlives this call, so the shell must live as
// long as the schedule runs.
void start_digest_scheduler(platform::Shell& shell) {
  // Each check is due an hour after the previous one was, however long that one took.
  start_schedule({std::chrono::hours(1), std::chrono::hours(1), CountFrom::due},
                 [&shell] { digest_check(shell, clock_now()); });
}

// Works whether or not the digest is enabled and without looking at the marker. With nothing new
// it returns before the marker is written, so the scheduler's period runs on unchanged.
std::string run_digest_now(platform::Shell& shell) {
  const std::int64_t now = clock_now();
  const auto frequency = settings::load_settings().digest_frequency;
  const auto summary = digest_summary_line_in(capture::HistoryStore::of_app(), frequency, now);
  if (!summary) return std::string(digest_period(frequency).opening) + " kam nichts Neues dazu.";
  const std::string digest = compose_digest_text(*summary);
  shell.notify(kTitle, digest);
  // Written before the post, so the new period is on record even while the webhook is slow. The
  // value is the moment the count began, not the end of the engine run.
  write_digest_last_run(now);

  const auto url = utf8::trim(settings::load_settings().digest_webhook_url);
  if (url.empty()) return digest;
  const auto posted = post_webhook(url, digest_webhook_text(digest));
  // A failed post is no error of the call: the digest has been shown already, so the outcome is
  // only appended to its text.
  return posted ? digest + " · Webhook zugestellt" : digest + " · Webhook-Fehler: " + posted.error();
}

// Neither notifies nor touches the marker, so an export does not shift the scheduler. A period
// without notes still gives a file, with a fixed sentence as its body; a weekly one is headed "#
// Korvane Wochenrückblick".
Result<std::string> export_digest_markdown() {
  const auto frequency = settings::load_settings().digest_frequency;
  const std::int64_t now = clock_now();
  const auto summary = digest_summary_line_in(capture::HistoryStore::of_app(), frequency, now);
  const std::string body = summary ? compose_digest_text(*summary) : "Nichts Neues in diesem Zeitraum.";
  const std::string content =
      std::string("# Korvane ") + digest_period(frequency).title_word + "rückblick\n\n" + body + "\n";
  return brain::export_markdown("korvane-rueckblick-" + std::to_string(now), content);
}

ordered_json digest_status() {
  const auto settings = settings::load_settings();
  ordered_json status = ordered_json::object();
  status["enabled"] = settings.digest_enabled;
  const auto marker = read_digest_last_run();
  status["last_run"] = marker ? ordered_json(*marker) : ordered_json(nullptr);
  status["frequency"] = settings.digest_frequency;
  return status;
}

}  // namespace korvane::insights
