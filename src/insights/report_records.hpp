#pragma once
/// What report runs did: `reports-last-run.json` (report id → date of its last scheduled run) and
/// `reports-delivery.json` (report id → outcome of its last webhook delivery), both compact JSON
/// objects in the data folder, and a report's webhook delivery step.
///
/// Nothing is cached: every operation reads the file afresh. A file that is missing or does not
/// read as a whole (one value of the wrong type anywhere) counts as empty; the next write keeps
/// it aside as "<name>.invalid" first, and leaves it alone (with a log line) when that copy
/// cannot be written. Changes are a read-change-write under the document's lock
/// and an atomic replacement, so two deliveries at once lose nothing and a reader never sees a
/// torn file. Members the program does not know inside a delivery record are kept. Write failures
/// reach only the log. Safe from any thread; `deliver_report_webhook` blocks while curl runs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::insights {

/// The outcome of one webhook delivery.
struct DeliveryStatus {
  std::uint64_t when = 0;  ///< Unix seconds
  bool ok = false;
  std::string detail;  ///< empty on success, else the post's failure text
};
using DeliveryMap = std::map<std::string, DeliveryStatus>;

/// The answer of an on-demand report run.
struct ReportRunResult {
  std::string path;
  std::optional<bool> webhook_ok;  ///< none: no webhook
  std::string webhook_detail;
};

std::filesystem::path reports_last_run_path();
std::filesystem::path reports_delivery_path();

/// Report id → "YYYY-MM-DD"; empty when the file is missing or invalid.
std::map<std::string, std::string> read_reports_last_run();
/// Replaces the whole file with `dates`.
void write_reports_last_run(const std::map<std::string, std::string>& dates);

DeliveryMap read_report_deliveries();
/// Sets the entry of `report_id` to {now, ok, detail}.
void record_report_delivery(const std::string& report_id, bool ok, const std::string& detail);
/// The same at a given moment (Unix seconds).
void record_report_delivery_at(const std::string& report_id, bool ok, const std::string& detail,
                               std::uint64_t when);

/// Shortens the document to the webhook limit, posts it and records the outcome; the outcome of
/// the post is returned unchanged.
Status deliver_report_webhook(const std::string& report_id, std::string_view webhook_url,
                              std::string_view document);

/// {when, ok, detail} in that order.
ordered_json delivery_status_json(const DeliveryStatus& status);
/// The delivery map as `report_delivery_status` answers it.
ordered_json report_delivery_status();
/// {path, webhook_ok, webhook_detail} in that order.
ordered_json report_run_result_json(const ReportRunResult& result);

}  // namespace korvane::insights
