#include "capture/history.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "capture/history_list.hpp"
#include "capture/json_lines.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "history.jsonl";

bool has_metadata(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// Copies the predecessor's history into place when ours is missing. Whole or not at all: the
// copy is put in place by a rename that refuses to replace, so a copy cut short by a crash never
// shadows the legacy file, and a file appended meanwhile is never overwritten.
void copy_in_legacy(const fs::path& legacy, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  const auto read = platform::read_whole_file(legacy);
  if (!read.bytes) {
    log_line("history_path", "legacy history not readable", os_error_text(read.error));
    return;
  }
  platform::AtomicWriteOptions options;
  options.replace_existing = false;
  if (auto written = platform::write_file_atomic(target, *read.bytes, options); !written) {
    log_line("history_path", "legacy history not copied", written.error());
  }
}

const json* non_null(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const json* present(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The event's value when it is there and not null, else the preview's, else null.
json chosen(const json& event, const json* preview, const char* key) {
  if (const json* value = non_null(event, key)) return *value;
  if (preview) {
    if (const json* value = present(*preview, key)) return *value;
  }
  return nullptr;
}

json as_sent(const json& event, const char* key, json fallback) {
  if (const json* value = present(event, key)) return *value;
  return fallback;
}

std::string status_of(const json& event) {
  const json* kind = present(event, "event");
  if (kind && kind->is_string()) {
    const auto& text = kind->get_ref<const std::string&>();
    if (text == "pushed") return "ok";
    if (text == "failed") return "failed";
  }
  return "skipped";
}

// Writes `bytes` in full; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the file under the history lock, so that no half-written append of ours is seen.
Result<std::string> read_locked(const HistoryStore& store) {
  const fs::path path = store.path();
  auto lock = platform::lock_document(path);
  auto read = platform::read_whole_file(path);
  if (!read.bytes) return fail(os_error_text(read.error));
  return std::move(*read.bytes);
}

}  // namespace

HistoryStore HistoryStore::of_app() { return HistoryStore(platform::app_dir(platform::AppDirKind::Data)); }

fs::path HistoryStore::path() const {
  const fs::path target = data_dir_ / kFileName;
  std::optional<fs::path> legacy;
  if (const fs::path parent = data_dir_.parent_path(); !parent.empty()) {
    fs::path candidate = parent / "de.talvik.vessik-app" / kFileName;
    if (has_metadata(candidate)) legacy = std::move(candidate);
  }
  if (has_metadata(target)) return target;
  if (legacy) {
    auto lock = platform::lock_document(target);
    if (!has_metadata(target)) copy_in_legacy(*legacy, target);
  }
  return target;
}

std::uint64_t history_timestamp_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

json history_entry_for(const json& event, const json* preview, std::string_view gbrain,
                       std::uint64_t ts_ms) {
  json entry = json::object();
  entry["aborted"] = as_sent(event, "aborted", false);
  entry["chars"] = chosen(event, preview, "chars");
  entry["content"] = chosen(event, preview, "content");
  entry["error"] = as_sent(event, "error", nullptr);
  entry["file"] = as_sent(event, "file", nullptr);
  entry["gbrain"] = utf8::decode_lossy(gbrain);
  entry["method"] = chosen(event, preview, "method");
  entry["name"] = chosen(event, preview, "name");
  entry["retry"] = as_sent(event, "retry", nullptr);
  entry["slug"] = chosen(event, preview, "slug");
  entry["status"] = status_of(event);
  entry["ts"] = ts_ms;
  return entry;
}

Status HistoryStore::append(const json& event, const json* preview, std::string_view gbrain) const {
  std::string line = dump_compact(history_entry_for(event, preview, gbrain, history_timestamp_now()));
  line.push_back('\n');

  const fs::path path = this->path();
  auto lock = platform::lock_document(path);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const std::string error = os_error_text(errno);
    log_line("append_history", "history not opened", path.string() + ": " + error);
    return fail(error);
  }
  // A torn last line (a crash mid-write, an edit by hand) keeps its own line: ours starts fresh.
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0;
  if (sized && info.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  Status written;
  if (!write_all(fd, line)) {
    const std::string error = os_error_text(errno);
    log_line("append_history", "entry not written", path.string() + ": " + error);
    // A full disk takes part of a line: cut back, so that no fragment joins the next line.
    if (sized && ::ftruncate(fd, info.st_size) != 0) {
      log_line("append_history", "fragment not removed", path.string() + ": " + os_error_text(errno));
    }
    written = fail(error);
  }
  ::close(fd);
  return written;
}

void append_history_telling(const HistoryStore& store, platform::Shell& shell, const json& event,
                            const json* preview, std::string_view gbrain) {
  // Said once: a full disk would otherwise say it again for every file of a session.
  static std::atomic<bool> told{false};
  if (auto written = store.append(event, preview, gbrain)) {
    told = false;
  } else if (!told.exchange(true)) {
    shell.notify("Korvane", "Push-Verlauf konnte nicht geschrieben werden: " + written.error());
  }
}

std::optional<json> HistoryStore::read_entry(std::uint64_t id) const {
  auto bytes = read_locked(*this);
  if (!bytes) return std::nullopt;
  const auto lines = split_json_lines(*bytes);
  if (id >= lines.size()) return std::nullopt;
  auto value = parse_json_line(lines[id]);
  if (!value) return std::nullopt;
  if (value->is_object()) (*value)["id"] = id;
  return value;
}

Status HistoryStore::mark_deleted(std::uint64_t id) const {
  const fs::path path = this->path();
  auto lock = platform::lock_document(path);
  const auto read = platform::read_whole_file(path);
  if (!read.bytes) return fail(os_error_text(read.error));
  const std::string& bytes = *read.bytes;
  const auto lines = split_json_lines(bytes);
  if (id >= lines.size()) return fail("Verlaufseintrag nicht gefunden");

  const std::string_view line = lines[id];
  auto parsed = utf8::is_valid(line) ? parse_json(line) : parse_json(utf8::decode_lossy(line));
  if (!parsed) return Error{parsed.error()};
  if (!parsed->is_object()) return fail("Verlaufseintrag ist kein Objekt");
  (*parsed)["deleted"] = true;
  const std::string replaced = dump_compact(*parsed);

  // Every other line goes back byte for byte (bytes that are not UTF-8 included).
  std::string rewritten;
  rewritten.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    rewritten.append(i == id ? std::string_view(replaced) : lines[i]);
    rewritten.push_back('\n');
  }
  // A temporary file and a rename: a rewrite that fails midway leaves the old history whole.
  forget_list(path);
  return platform::write_file_atomic(path, rewritten);
}

fs::path history_path() { return HistoryStore::of_app().path(); }

void append_history(platform::Shell& shell, const json& event, const json* preview, std::string_view gbrain) {
  append_history_telling(HistoryStore::of_app(), shell, event, preview, gbrain);
}

json read_history() { return HistoryStore::of_app().read(); }

std::shared_ptr<const std::string> read_history_text() { return HistoryStore::of_app().read_text(); }

std::size_t count_ok_history(std::size_t enough) { return HistoryStore::of_app().count_ok(enough); }

std::optional<json> read_history_entry(std::uint64_t id) { return HistoryStore::of_app().read_entry(id); }

Status mark_history_deleted(std::uint64_t id) { return HistoryStore::of_app().mark_deleted(id); }

}  // namespace korvane::capture
