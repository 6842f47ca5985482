#include "capture/history.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "capture/json_lines.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"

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
  auto bytes = read_file_bytes(legacy);
  if (!bytes) {
    log_line("history_path", "legacy history not readable", bytes.error());
    return;
  }
  platform::AtomicWriteOptions options;
  options.replace_existing = false;
  if (auto written = platform::write_file_atomic(target, bytes->view(), options); !written) {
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

// A fast path for listing: the extracted text under "content" is most of a line and the list
// does not show it, so a plain scan skips it instead of the JSON reader. The scan accepts a
// string only where the reader would (no raw control characters, valid escapes, surrogates in
// pairs); whenever it is unsure, the reader sees the whole line and decides.
constexpr std::size_t kNone = std::string_view::npos;

std::optional<unsigned> hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return value;
}

// One past the closing quote of the JSON string that opens at `pos`, or kNone.
std::size_t end_of_json_string(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  for (++pos; pos < n;) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"') return pos + 1;
    if (c < 0x20) return kNone;
    if (c != '\\') {
      ++pos;
      continue;
    }
    if (pos + 1 >= n) return kNone;
    const char escape = text[pos + 1];
    if (escape != 'u') {
      if (std::string_view("\"\\/bfnrt").find(escape) == kNone) return kNone;
      pos += 2;
      continue;
    }
    const auto unit = hex4(text, pos + 2);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return kNone;
    pos += 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (pos + 1 >= n || text[pos] != '\\' || text[pos + 1] != 'u') return kNone;
      const auto low = hex4(text, pos + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return kNone;
      pos += 6;
    }
  }
  return kNone;
}

// The end of the value that starts at `pos`, by its structure only (the reader checks the rest):
// the position after a string or a closed bracket, or of the "," or "}" after a bare literal.
std::size_t end_of_value(std::string_view text, std::size_t pos) {
  int depth = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      pos = end_of_json_string(text, pos);
      if (pos == kNone) return kNone;
      if (depth == 0) return pos;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return pos;
      ++pos;
      if (--depth == 0) return pos;
    } else if (c == ',' && depth == 0) {
      return pos;
    } else {
      ++pos;
    }
  }
  return depth == 0 ? pos : kNone;
}

// The object text with each top-level "content" string replaced by "" (which still reads as
// present), or none when there is nothing to replace or the scan is unsure.
std::optional<std::string> without_content_text(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t pos = text.find('{');
  if (pos == kNone) return std::nullopt;
  ++pos;
  const auto skip_space = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos < text.size();
  };
  std::string out;
  std::size_t copied = 0;
  while (skip_space()) {
    if (text[pos] == '}') break;
    if (text[pos] != '"') return std::nullopt;
    const std::size_t key_end = end_of_json_string(text, pos);
    if (key_end == kNone) return std::nullopt;
    const bool is_content = text.substr(pos, key_end - pos) == "\"content\"";
    pos = key_end;
    if (!skip_space() || text[pos] != ':') return std::nullopt;
    ++pos;
    if (!skip_space()) return std::nullopt;
    if (is_content && text[pos] == '"') {
      const std::size_t end = end_of_json_string(text, pos);
      if (end == kNone) return std::nullopt;
      out.append(text.substr(copied, pos - copied)).append("\"\"");
      copied = pos = end;
    } else {
      pos = end_of_value(text, pos);
      if (pos == kNone) return std::nullopt;
    }
    if (!skip_space()) return std::nullopt;
    if (text[pos] == ',') {
      ++pos;
      continue;
    }
    if (text[pos] == '}') break;
    return std::nullopt;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// A line in list form: parsed without keeping `content` and `retry` (the bulk of a line), whose
// presence is noted instead. Lines that are not UTF-8 are read lossily, as everywhere.
struct ListLine {
  json value;
  bool has_content = false;
  bool has_retry = false;
};

std::optional<ListLine> parse_one_list_line(std::string_view raw) {
  const auto reduced = without_content_text(raw);
  if (reduced) raw = *reduced;
  ListLine line;
  bool* pending = nullptr;  // the flag of the member whose value comes next
  const json::parser_callback_t skip_bulk = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth != 1) return true;
    switch (event) {
      case json::parse_event_t::key:
        // A member refused at its key is never entered; its value still passes by below.
        pending = parsed == "content" ? &line.has_content : parsed == "retry" ? &line.has_retry : nullptr;
        return pending == nullptr;
      case json::parse_event_t::value:
        if (!pending) return true;
        *pending = !parsed.is_null();
        pending = nullptr;
        return false;
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (!pending) return true;
        *pending = true;
        pending = nullptr;
        return false;
      default:
        return true;
    }
  };
  line.value = json::parse(raw.begin(), raw.end(), skip_bulk, /*allow_exceptions=*/false);
  if (line.value.is_discarded() || !line.value.is_object()) return std::nullopt;
  return line;
}

std::optional<ListLine> parse_list_line(std::string_view raw) {
  const auto first = raw.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || raw[first] != '{') return std::nullopt;
  // The reader checks UTF-8 as it goes; only a line it refuses is looked at again, lossily.
  if (auto line = parse_one_list_line(raw)) return line;
  if (utf8::is_valid(raw)) return std::nullopt;
  return parse_one_list_line(utf8::decode_lossy(raw));
}

// Reads the file under the history lock, so that no half-written append of ours is seen.
Result<FileBytes> read_locked(const HistoryStore& store) {
  const fs::path path = store.path();
  auto lock = platform::lock_document(path);
  return read_file_bytes(path);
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

void HistoryStore::append(const json& event, const json* preview, std::string_view gbrain) const {
  std::string line = dump_compact(history_entry_for(event, preview, gbrain, history_timestamp_now()));
  line.push_back('\n');

  const fs::path path = this->path();
  auto lock = platform::lock_document(path);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_line("append_history", "history not opened", path.string() + ": " + os_error_text(errno));
    return;
  }
  // A torn last line (a crash mid-write, an edit by hand) keeps its own line: ours starts fresh.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  if (!write_all(fd, line)) {
    log_line("append_history", "entry not written", path.string() + ": " + os_error_text(errno));
  }
  ::close(fd);
}

json HistoryStore::read() const {
  json list = json::array();
  auto bytes = read_locked(*this);
  if (!bytes) return list;
  const auto lines = split_json_lines(bytes->view());
  for (std::size_t i = lines.size(); i-- > 0;) {
    auto line = parse_list_line(lines[i]);
    if (!line) continue;
    json& entry = line->value;
    if (const auto deleted = entry.find("deleted"); deleted != entry.end() && deleted->is_boolean() &&
                                                    deleted->get<bool>()) {
      continue;
    }
    entry["id"] = static_cast<std::uint64_t>(i);
    entry["has_content"] = line->has_content;
    entry["has_retry"] = line->has_retry;
    list.push_back(std::move(entry));
  }
  return list;
}

std::optional<json> HistoryStore::read_entry(std::uint64_t id) const {
  auto bytes = read_locked(*this);
  if (!bytes) return std::nullopt;
  const auto lines = split_json_lines(bytes->view());
  if (id >= lines.size()) return std::nullopt;
  auto value = parse_json_line(lines[id]);
  if (!value) return std::nullopt;
  if (value->is_object()) (*value)["id"] = id;
  return value;
}

Status HistoryStore::mark_deleted(std::uint64_t id) const {
  const fs::path path = this->path();
  auto lock = platform::lock_document(path);
  auto bytes = read_file_bytes(path);
  if (!bytes) return Error{bytes.error()};
  const auto lines = split_json_lines(bytes->view());
  if (id >= lines.size()) return fail("Verlaufseintrag nicht gefunden");

  const std::string_view line = lines[id];
  auto parsed = utf8::is_valid(line) ? parse_json(line) : parse_json(utf8::decode_lossy(line));
  if (!parsed) return Error{parsed.error()};
  if (!parsed->is_object()) return fail("Verlaufseintrag ist kein Objekt");
  (*parsed)["deleted"] = true;
  const std::string replaced = dump_compact(*parsed);

  // Every other line goes back byte for byte (bytes that are not UTF-8 included).
  std::string rewritten;
  rewritten.reserve(bytes->view().size() + 16);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    rewritten.append(i == id ? std::string_view(replaced) : lines[i]);
    rewritten.push_back('\n');
  }
  // A temporary file and a rename: a rewrite that fails midway leaves the old history whole.
  return platform::write_file_atomic(path, rewritten);
}

fs::path history_path() { return HistoryStore::of_app().path(); }

void append_history(const json& event, const json* preview, std::string_view gbrain) {
  HistoryStore::of_app().append(event, preview, gbrain);
}

json read_history() { return HistoryStore::of_app().read(); }

std::optional<json> read_history_entry(std::uint64_t id) { return HistoryStore::of_app().read_entry(id); }

Status mark_history_deleted(std::uint64_t id) { return HistoryStore::of_app().mark_deleted(id); }

}  // namespace korvane::capture
