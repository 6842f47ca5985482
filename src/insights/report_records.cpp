/*
 * Keeps the two record files of report runs and turns deliveries and run results into the JSON the
 * interface gets. Both files pass through a strict reader that accepts the whole document or
 * nothing; the same reader serves plain reads and the update routine, so both agree on what is
 * valid. A webhook delivery flows from the post into record_report_delivery, which stamps the time
 * and rewrites one record inside the document. Readers turn an unusable file into an empty map,
 * and writers pass failures to the log, so callers see neither.
 */
#include "insights/report_records.hpp"

#include <chrono>

#include "base/log.hpp"
#include "insights/webhook.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "platform/keep_aside.hpp"

namespace korvane::insights {
namespace {

using platform::FileRead;

// A report id may repeat (the later value wins), but a field may not repeat inside a record.
constexpr JsonParseOptions kRecordParse{.reject_duplicate_keys = true,
                                        .duplicate_keys_from_depth = 2};

// Missing bytes, a parse error and a top-level value that is not an object all end as none;
// callers cannot tell them apart. Member order survives, which the delivery rewrite relies on.
std::optional<ordered_json> parse_object(const FileRead& read) {
  if (!read.bytes) return std::nullopt;
  auto parsed = parse_ordered_json(*read.bytes, kRecordParse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

// All three fields must be present with the exact type: a `when` of -5 or 1.5, or an `ok` of
// "true" as text, refuses the record. Other members are ignored here and do not make it invalid.
std::optional<DeliveryStatus> delivery_from(const ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto when = value.find("when");
  const auto ok = value.find("ok");
  const auto detail = value.find("detail");
  if (when == value.end() || !when->is_number_unsigned()) return std::nullopt;
  if (ok == value.end() || !ok->is_boolean()) return std::nullopt;
  if (detail == value.end() || !detail->is_string()) return std::nullopt;
  return DeliveryStatus{when->get<std::uint64_t>(), ok->get<bool>(), detail->get<std::string>()};
}

// The delivery document, when every record in it reads.
std::optional<ordered_json> valid_deliveries(const FileRead& read) {
  auto document = parse_object(read);
  if (!document) return std::nullopt;
  for (const auto& [id, value] : document->items()) {
    // Each record is converted only to test it. The JSON itself is returned, because
    // DeliveryStatus has no room for members of other programs and a rewrite from it would drop
    // them.
    if (!delivery_from(value)) return std::nullopt;
  }
  return document;
}

std::optional<std::map<std::string, std::string>> last_run_from(const FileRead& read) {
  auto document = parse_object(read);
  if (!document) return std::nullopt;
  std::map<std::string, std::string> dates;
  for (const auto& [id, value] : document->items()) {
    // Only the type is checked, not the date form. A string that is no date is kept and simply
    // equals no current date when the scheduler compares.
    if (!value.is_string()) return std::nullopt;
    dates[id] = value.get<std::string>();
  }
  return dates;
}

// A record file that does not read is replaced only once its copy is kept.
void log_unreplaced(std::string_view routine, const std::filesystem::path& path, const Status& written) {
  if (!written) log_line(routine, path.filename().string() + " not replaced", written.error());
}

}  // namespace

std::filesystem::path reports_last_run_path() {
  return platform::app_dir(platform::AppDirKind::Data) / "reports-last-run.json";
}

std::filesystem::path reports_delivery_path() {
  return platform::app_dir(platform::AppDirKind::Data) / "reports-delivery.json";
}

std::map<std::string, std::string> read_reports_last_run() {
  return last_run_from(platform::read_whole_file(reports_last_run_path())).value_or(std::map<std::string, std::string>{});
}

// The map read from the file is discarded and `dates` takes its place, so ids absent from `dates`
// disappear. A caller that wants to keep other entries has to merge them in first, as report_check
// does.
void write_reports_last_run(const std::map<std::string, std::string>& dates) {
  const auto path = reports_last_run_path();
  log_unreplaced("write_reports_last_run", path,
                 platform::update_document(
                     path, last_run_from, [&](std::map<std::string, std::string>& value) { value = dates; },
                     [](const std::map<std::string, std::string>& value) {
                       json document = json::object();
                       for (const auto& [id, date] : value) document[id] = date;
                       return dump_compact(document);
                     }));
}

DeliveryMap read_report_deliveries() {
  DeliveryMap map;
  if (auto document = valid_deliveries(platform::read_whole_file(reports_delivery_path()))) {
    // The dereference cannot hit an empty optional, since valid_deliveries has already converted
    // every one of these records successfully.
    for (const auto& [id, value] : document->items()) map[id] = *delivery_from(value);
  }
  return map;
}

void record_report_delivery(const std::string& report_id, bool ok, const std::string& detail) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A clock set before 1970 gives negative seconds; they are stored as 0, because the cast to
  // unsigned would turn them into a huge time.
  record_report_delivery_at(report_id, ok, detail, secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
}

// Only the entry of `report_id` is rebuilt; the other records go back into the file as they were
// read. Taking the moment as a parameter keeps the clock out of the update.
void record_report_delivery_at(const std::string& report_id, bool ok, const std::string& detail,
                               std::uint64_t when) {
  const auto path = reports_delivery_path();
  log_unreplaced("record_report_delivery", path,
                 platform::update_document(
                     path, valid_deliveries,
                     [&](ordered_json& document) {
                       // The value to change may not be an object yet, for instance a null with
                       // nothing read into it, so it is made one before the lookup.
                       if (!document.is_object()) document = ordered_json::object();
                       // The record's own fields first, in their order; members of other programs after them.
                       ordered_json record = delivery_status_json({when, ok, detail});
                       // The new record is built apart from the old one, which is still being
                       // read. For example {"ok":true,"x":1,"when":5,"detail":""} becomes new
                       // values for when, ok and detail, followed by "x":1.
                       if (auto earlier = document.find(report_id); earlier != document.end()) {
                         for (const auto& [key, value] : earlier->items()) {
                           if (key != "when" && key != "ok" && key != "detail") record[key] = value;
                         }
                       }
                       // Assigned last, since this overwrites the record `earlier` points to. A
                       // known id keeps its place in the file; a new one goes to the end.
                       document[report_id] = std::move(record);
                     },
                     [](const ordered_json& document) { return dump_compact(document); }));
}

Status deliver_report_webhook(const std::string& report_id, std::string_view webhook_url,
                              std::string_view document) {
  // Only the posted text is shortened; the caller's document stays whole, so the saved Markdown
  // can be longer than what the webhook received.
  auto posted = post_webhook(webhook_url, truncate_for_webhook(document, kWebhookLimit));
  // Success and failure are both recorded, replacing the previous outcome. Trouble with the record
  // file does not change the returned status, which speaks of the post alone.
  record_report_delivery(report_id, posted.ok(), posted.ok() ? std::string() : posted.error());
  return posted;
}

// Shared by the file writer and the interface answer, so both have the same field order.
ordered_json delivery_status_json(const DeliveryStatus& status) {
  ordered_json value = ordered_json::object();
  value["when"] = status.when;
  value["ok"] = status.ok;
  value["detail"] = status.detail;
  return value;
}

ordered_json report_delivery_status() {
  ordered_json answer = ordered_json::object();
  // Goes through DeliveryStatus, so members of other programs stay in the file and do not reach
  // the answer. Ids come out in the map's key order, not in file order.
  for (const auto& [id, status] : read_report_deliveries()) answer[id] = delivery_status_json(status);
  return answer;
}

ordered_json report_run_result_json(const ReportRunResult& result) {
  ordered_json value = ordered_json::object();
  value["path"] = result.path;
  // Three states reach the interface: null for no webhook, true for a delivered post, false for a
  // failed one, whose reason is in `webhook_detail`.
  value["webhook_ok"] = result.webhook_ok ? ordered_json(*result.webhook_ok) : ordered_json(nullptr);
  value["webhook_detail"] = result.webhook_detail;
  return value;
}

}  // namespace korvane::insights
