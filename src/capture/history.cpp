#include "capture/history.hpp"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <utility>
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

namespace {

// Line `line` with `deleted` set, as its compact text.
Result<std::string> marked_deleted(std::string_view line) {
  auto parsed = utf8::is_valid(line) ? parse_json(line) : parse_json(utf8::decode_lossy(line));
  if (!parsed) return Error{parsed.error()};
  if (!parsed->is_object()) return fail("Verlaufseintrag ist kein Objekt");
  (*parsed)["deleted"] = true;
  return dump_compact(*parsed);
}

// Copies the history in `fd` to `write` with line `id` marked deleted, in blocks of about
// `block_bytes`: only that line is ever held whole and parsed. Every other line goes over byte
// for byte (bytes that are not UTF-8 included), without a carriage return before its line feed,
// and the last line gets a line feed when it has none.
Status copy_marking_deleted(int fd, std::uint64_t id, std::size_t block_bytes,
                            const std::function<Status(std::string_view)>& write) {
  const std::size_t block = std::max<std::size_t>(block_bytes, 1);
  std::string out;  // small pieces, written once a block's worth is together
  const auto emit = [&](std::string_view bytes) -> Status {
    if (!out.empty() && out.size() + bytes.size() > block) {
      if (auto done = write(out); !done) return done;
      out.clear();
    }
    if (bytes.size() >= block) return write(bytes);
    out.append(bytes);
    return {};
  };
  std::string held;      // bytes read and not yet handed on: at most the line being read
  bool in_line = false;  // bytes follow the last line feed
  std::uint64_t line = 0;
  std::size_t searched = 0;
  const auto mark = [&](std::string_view text) -> Status {
    auto replaced = marked_deleted(text);
    if (!replaced) return Error{replaced.error()};
    replaced->push_back('\n');
    return emit(*replaced);
  };
  std::string buffer(block, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    held.append(buffer.data(), static_cast<std::size_t>(n));
    const std::string_view bytes = held;
    std::size_t run = 0;  // the start of the bytes that go over as they are
    std::size_t at = 0;   // the start of the current line
    // The bytes held over hold no line feed: a long line is searched once.
    for (std::size_t feed; (feed = bytes.find('\n', std::max(at, std::exchange(searched, 0)))) != std::string_view::npos;
         at = feed + 1, ++line) {
      const std::size_t stop = feed > at && bytes[feed - 1] == '\r' ? feed - 1 : feed;
      if (line == id) {
        if (auto done = emit(bytes.substr(run, at - run)); !done) return done;
        if (auto done = mark(bytes.substr(at, stop - at)); !done) return done;
        run = feed + 1;
      } else if (stop != feed) {
        if (auto done = emit(bytes.substr(run, stop - run)); !done) return done;
        run = feed;
      }
    }
    in_line = at < bytes.size();
    // The line read on: line `id` is held whole; of another only its last byte, which may be the
    // carriage return of its line end.
    const std::size_t keep = line == id ? at : in_line ? bytes.size() - 1 : bytes.size();
    if (auto done = emit(bytes.substr(run, keep - run)); !done) return done;
    held.erase(0, keep);
    searched = held.size();
  }
  if (in_line) {
    if (line == id) {
      if (auto done = mark(held); !done) return done;
    } else {
      held.push_back('\n');
      if (auto done = emit(held); !done) return done;
    }
    ++line;
  }
  if (id >= line) return fail("Verlaufseintrag nicht gefunden");
  return out.empty() ? Status{} : write(out);
}

}  // namespace

Status HistoryStore::mark_deleted(std::uint64_t id) const {
  const fs::path path = this->path();
  auto lock = platform::lock_document(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat before {};
  if (fd < 0 || ::fstat(fd, &before) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return fail(os_error_text(error));
  }
  // A temporary file and a rename: a rewrite that fails midway leaves the old history whole.
  const Status written = platform::write_file_atomic_with(
      path, [&](const auto& write) { return copy_marking_deleted(fd, id, chunk_bytes_, write); });
  ::close(fd);
  if (!written) return written;
  const int rewritten = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (rewritten < 0) {
    forget_list(path);
  } else {
    list_after_deletion(path, before, id, rewritten);
    ::close(rewritten);
  }
  return written;
}

fs::path history_path() { return HistoryStore::of_app().path(); }

void append_history(platform::Shell& shell, const json& event, const json* preview, std::string_view gbrain) {
  append_history_telling(HistoryStore::of_app(), shell, event, preview, gbrain);
}

json read_history() { return HistoryStore::of_app().read(); }

std::shared_ptr<const std::string> read_history_text() { return HistoryStore::of_app().read_text(); }

json read_history_figures() { return HistoryStore::of_app().figures(history_timestamp_now()); }

std::size_t count_ok_history(std::size_t enough) { return HistoryStore::of_app().count_ok(enough); }

std::optional<json> read_history_entry(std::uint64_t id) { return HistoryStore::of_app().read_entry(id); }

Status mark_history_deleted(std::uint64_t id) { return HistoryStore::of_app().mark_deleted(id); }

}  // namespace korvane::capture
