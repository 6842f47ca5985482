#pragma once
/// The push history: `history.jsonl` in the data folder, one JSON object per push outcome.
///
/// The only writer and reader of that file. Lines are appended whole (one write of a line built
/// in memory) under one process-wide lock, always on a fresh line, also after a torn last line;
/// a line is never removed: a deletion marks it with `deleted` and rewrites the file atomically
/// under the same lock, copying it line by line, so an entry's id (its line number) stays valid
/// for the life of the file. Every operation reads the file afresh (the list keeps what it parsed
/// of the file's earlier bytes while the file only grew, or only lost an entry to a deletion).
/// The list's texts are kept in a file without a name beside the history, not in memory: the
/// process holds where each entry's text lies, and the answer only while a caller holds it. A
/// history file left by the predecessor application is copied in once, the first time the
/// program's own file is missing.
///
/// Every object written has its keys in ascending order. Safe from any thread; a read of many new
/// lines parses them on a few threads of its own and returns when they are done.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::platform {
class Shell;
}

namespace korvane::capture {

/// The history of one data folder. The program's own is `HistoryStore::of_app()`; tests give a
/// folder of their own.
class HistoryStore {
 public:
  /// New lines are parsed in chunks of at least `chunk_bytes` (cut at line feeds), spread over
  /// threads; fewer than two chunks' worth are parsed on the caller's thread alone.
  static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;

  explicit HistoryStore(std::filesystem::path data_dir, std::size_t chunk_bytes = kChunkBytes)
      : data_dir_(std::move(data_dir)), chunk_bytes_(chunk_bytes) {}
  /// The history in the program's data folder, as the environment names it now.
  static HistoryStore of_app();

  /// The path of `history.jsonl`, after the one-time copy of the predecessor's file.
  std::filesystem::path path() const;

  /// Appends one entry for an outcome event. `preview` is the "preview_ready" event of the same
  /// file, when there was one: its values fill what the event leaves out or null. `gbrain` is the
  /// profile the run was started for. A failure is logged and its text returned; a line the
  /// disk took only part of is cut off again, so the file stays as it was.
  Status append(const json& event, const json* preview, std::string_view gbrain) const;

  /// The entries in list form (without `content` and `retry`, with `id`, `has_content` and
  /// `has_retry`), newest first; deleted entries, lines that are no objects and lines nested
  /// deeper than `kMaxJsonDepth` left out. An unreadable file gives an empty array. Parsed from
  /// the text `read_text` gives.
  json read() const;
  /// The same list as compact JSON text. The list of the file last read is kept: an unchanged
  /// file costs no parse (the text is the one a caller still holds, or is made again from the
  /// kept texts), lines appended since cost the parse of those lines only. A long file is read
  /// a window at a time, so its bytes are never all in memory.
  std::shared_ptr<const std::string> read_text() const;
  /// How many entries of that list have the status "ok", counted up to `enough` on its kept text:
  /// no entry is built, so a long history costs no list of values to find a count.
  std::size_t count_ok(std::size_t enough) const;
  /// The dashboard's figures of that list at `now_ms`, counted from what is kept of each entry
  /// beside its place, so that a long history answers in a few bytes before its list is made:
  /// `entries` (in the list), `ok`, `failed`, `chars` (of ok entries), `week` (ok entries of the
  /// last seven days by day, oldest first), `methods` ([method or null, ok entries], in the order
  /// the methods first occur, newest first), `week_names` (the `name` of the first five ok
  /// entries of the week, null when missing) and `recent` (the first five entries). Null when
  /// the kept texts cannot be read back.
  json figures(std::uint64_t now_ms) const;
  /// Hands each entry of that list to `visit`, newest first, one at a time from its kept text:
  /// a long history is walked without the whole list as values.
  void for_each_entry(const std::function<void(const json&)>& visit) const;

  /// Line `id` in full form (with `id` when it is an object; a deleted entry too), or none when
  /// there is no such line or it is not JSON.
  std::optional<json> read_entry(std::uint64_t id) const;

  /// Marks line `id` deleted, copying the file a block at a time; only that line is parsed and
  /// held whole. Errors: the system's text when the file cannot be read or
  /// written, "Verlaufseintrag nicht gefunden", the JSON reader's text for a broken line,
  /// "Verlaufseintrag ist kein Objekt".
  Status mark_deleted(std::uint64_t id) const;

 private:
  std::filesystem::path data_dir_;
  std::size_t chunk_bytes_;
};

/// `store.append`, and a notification on `shell` when the line could not be written: once, until
/// a line is written again.
void append_history_telling(const HistoryStore& store, platform::Shell& shell, const json& event,
                            const json* preview, std::string_view gbrain);

/// Line `id` of the file in list form, as `read` lists it, or none when the list leaves it out
/// (deleted, not an object, not JSON).
std::optional<json> history_list_entry(std::string_view line, std::uint64_t id);

/// The entry `append` would write at `ts_ms` (exposed for the key-order and choice rules).
json history_entry_for(const json& event, const json* preview, std::string_view gbrain,
                       std::uint64_t ts_ms);

/// Milliseconds since 1970 by the system clock; 0 before that.
std::uint64_t history_timestamp_now();

// The program's history, for the other modules.
std::filesystem::path history_path();
void append_history(platform::Shell& shell, const json& event, const json* preview, std::string_view gbrain);
json read_history();
std::shared_ptr<const std::string> read_history_text();
json read_history_figures();
std::size_t count_ok_history(std::size_t enough);
std::optional<json> read_history_entry(std::uint64_t id);
Status mark_history_deleted(std::uint64_t id);

}  // namespace korvane::capture
