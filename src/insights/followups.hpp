#pragma once
/// Follow-ups: open points with a due date, items of `followups.json` in the data folder that
/// other programs write. The program lists them, marks them done, and reminds of due ones by one
/// desktop notification per check.
///
/// The file is {version, items}; each item {id, slug, title, text, due, created, status,
/// notified}, either object given also as an array of its values in that order. A document that
/// breaks a reading rule (byte-order mark, repeated key, null, wrong type, item without `id`)
/// reads as an empty store and is never rewritten; the program never creates the file. Members it
/// does not know are kept and written after the known ones, in their file order; the file keeps
/// its mode. Every change is a load-change-save under the document's lock with an atomic
/// replacement. Safe from any thread; the calls block on file work.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/shell.hpp"

namespace korvane::insights {

struct Followup {
  std::string id;
  std::string slug;
  std::string title;
  std::string text;
  std::string due;
  std::string created;
  std::string status = "open";
  bool notified = false;
  ordered_json extra = ordered_json::object();  ///< members of other programs, in file order
};

struct FollowupStore {
  std::uint32_t version = 0;
  std::vector<Followup> items;
  ordered_json extra = ordered_json::object();
};

std::filesystem::path followups_path();

/// The store of a document text, or none when it breaks a reading rule.
std::optional<FollowupStore> parse_followups(std::string_view text);
/// The document text of a store: two-space indentation, known members first.
std::string followups_document(const FollowupStore& store);
/// One item as the interface gets it (the eight known keys, in order).
ordered_json followup_json(Followup item);

/// The stored items; the empty store when the file is missing or invalid.
FollowupStore load_followups();

/// The items whose status is exactly "open", stably sorted by `due` in byte order.
std::vector<Followup> open_followups();

/// Sets every item with this id to "done" and saves. Errors: "Erinnerung nicht gefunden" when no
/// item has it (nothing is written); the system's text when the file cannot be written.
Status mark_followup_done(const std::string& id);

/// One reminder check for the date `today` ("+%F" of the date routine; none, or a text that is
/// not 10 bytes long, reminds of nothing): open, not yet notified items due by then give one
/// notification, and every item sharing their ids is marked notified.
void notify_due_followups_on(platform::Shell& shell, const std::optional<std::string>& today);
/// The same for the current local date.
void notify_due_followups(platform::Shell& shell);

/// Starts the reminder's detached thread: a check 20 s after the start, then every hour counted
/// from when the previous check began.
void start_followup_reminders(platform::Shell& shell);

/// `followups_list`'s answer: the open items as an array.
ordered_json followups_list();

}  // namespace korvane::insights
