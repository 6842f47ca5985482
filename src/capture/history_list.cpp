#include "capture/history_list.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.hpp"
#include "capture/history.hpp"
#include "capture/json_lines.hpp"
#include "platform/atomic_file.hpp"
#include "platform/memory.hpp"
#include "platform/temp.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;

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

// Eight bytes at a time: whether any of them is a quote, a backslash or a control character.
// Most of a line is the extracted text, which holds few of them.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr std::uint64_t zero_byte(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }
std::uint64_t word_at(std::string_view text, std::size_t pos) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + pos, sizeof word);
  return word;
}
constexpr bool plain_word(std::uint64_t word) {
  return (zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\')) | ((word - kOnes * 0x20) & ~word & kHighs)) == 0;
}

// One past the closing quote of the JSON string that opens at `pos`, or kNone.
std::size_t end_of_json_string(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  for (++pos; pos < n;) {
    while (pos + 8 <= n && plain_word(word_at(text, pos))) pos += 8;
    if (pos >= n) break;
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
  bool too_deep = false;
  const json::parser_callback_t skip_bulk = [&](int depth, json::parse_event_t event, json& parsed) {
    // The nesting limit of every other JSON read, counted as the parse goes (`depth` is the
    // number of enclosing containers): a line nested deeper is unreadable, as it is for the
    // entry reads, and is never built, copied or written out level by level.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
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
  if (too_deep || line.value.is_discarded() || !line.value.is_object()) return std::nullopt;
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

// The list form straight from a line's bytes, for a line in the form the JSON writer gives its
// values (compact, escapes and numbers as it writes them, no key twice), as the program writes
// every line: the parse would give back the same text, so the list form is the line without
// `content` and `retry` (and any stored `id`, `has_content`, `has_retry`), with the three members
// of the list form in their places. Those two values are only checked, as the reader checks them.
// Anything else (a float, an escape the writer would not make, white space, nesting too deep) is
// for the reader to decide.
class LineSplicer {
 public:
  explicit LineSplicer(std::string_view text) : text_(text) {}

  SplicedLine splice(std::uint64_t id, std::string& out) {
    if (text_.size() < 2 || text_.front() != '{' || text_.back() != '}') return SplicedLine::unsure;
    pos_ = 1;
    std::size_t count = 0;
    bool has_content = false;
    bool has_retry = false;
    bool deleted = false;
    if (text_[pos_] != '}') {
      for (;;) {
        if (count == kMaxMembers) return SplicedLine::unsure;
        Member& member = members_[count++];
        const std::size_t key_start = pos_;
        if (!writer_string(/*key=*/true) || !at(':')) return SplicedLine::unsure;
        member.key = text_.substr(key_start + 1, pos_ - key_start - 2);
        ++pos_;
        const std::size_t value_start = pos_;
        const bool replaced = member.key == "content" || member.key == "retry" || member.key == "id" ||
                              member.key == "has_content" || member.key == "has_retry";
        if (!(replaced ? any_value(1) : writer_value(1))) return SplicedLine::unsure;
        member.value = text_.substr(value_start, pos_ - value_start);
        member.kept = !replaced;
        if (member.key == "content") has_content = member.value != "null";
        if (member.key == "retry") has_retry = member.value != "null";
        if (member.key == "deleted") deleted = member.value == "true";
        if (at(',')) {
          ++pos_;
          continue;
        }
        if (!at('}')) return SplicedLine::unsure;
        break;
      }
    }
    if (pos_ + 1 != text_.size()) return SplicedLine::unsure;
    const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
    Member* const end = members_.data() + count;
    if (!std::is_sorted(members_.data(), end, by_key)) std::sort(members_.data(), end, by_key);
    // A key written twice is the reader's: the last value counts.
    if (std::adjacent_find(members_.data(), end, [](const Member& a, const Member& b) { return a.key == b.key; }) !=
        end) {
      return SplicedLine::unsure;
    }
    if (deleted) return SplicedLine::left_out;

    const std::string id_text = std::to_string(id);
    const Member added[] = {{"has_content", has_content ? "true" : "false", true},
                            {"has_retry", has_retry ? "true" : "false", true},
                            {"id", id_text, true}};
    out.push_back('{');
    bool first = true;
    const auto put = [&](const Member& member) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('"');
      out.append(member.key);
      out.append("\":");
      out.append(member.value);
    };
    std::size_t next = 0;
    for (const Member* member = members_.data(); member != end; ++member) {
      if (!member->kept) continue;
      while (next < std::size(added) && added[next].key < member->key) put(added[next++]);
      put(*member);
    }
    while (next < std::size(added)) put(added[next++]);
    out.push_back('}');
    return SplicedLine::listed;
  }

 private:
  struct Member {
    std::string_view key;
    std::string_view value;
    bool kept = false;
  };
  // More members than the program writes are the reader's.
  static constexpr std::size_t kMaxMembers = 32;

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool literal(std::string_view word) {
    if (text_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }

  // An integer as the writer writes it: no sign on zero, no leading zero, and short enough to be
  // read as an integer of either sign.
  bool writer_integer() {
    const std::size_t start = pos_;
    if (at('-')) ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    const std::size_t count = pos_ - digits;
    if (count == 0 || count > 18 || (text_[digits] == '0' && (count > 1 || digits > start))) return false;
    // A fraction or an exponent makes it a float, whose text the writer makes its own way.
    return !(at('.') || at('e') || at('E'));
  }

  // A string as the writer writes it: valid UTF-8, escaped only where it must be. A key holds no
  // escape at all (its bytes are then its name).
  bool writer_string(bool key) {
    if (!at('"')) return false;
    const std::size_t start = ++pos_;
    const std::size_t n = text_.size();
    bool high = false;
    for (;;) {
      while (pos_ + 8 <= n) {
        const std::uint64_t word = word_at(text_, pos_);
        if (!plain_word(word)) break;
        high = high || (word & kHighs) != 0;
        pos_ += 8;
      }
      if (pos_ >= n) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) high = true;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (key || pos_ + 1 >= n) return false;
      const char escape = text_[pos_ + 1];
      if (std::string_view("\"\\bfnrt").find(escape) != kNone) {
        pos_ += 2;
        continue;
      }
      // \u00XX, lower-case, for the control characters without a short escape.
      if (escape != 'u' || pos_ + 6 > n || text_.compare(pos_ + 2, 2, "00") != 0) return false;
      const char high_digit = text_[pos_ + 4];
      const char low_digit = text_[pos_ + 5];
      const bool low_hex = (low_digit >= '0' && low_digit <= '9') || (low_digit >= 'a' && low_digit <= 'f');
      if ((high_digit != '0' && high_digit != '1') || !low_hex) return false;
      const int value = (high_digit - '0') * 16 + (low_digit <= '9' ? low_digit - '0' : low_digit - 'a' + 10);
      if (value == '\b' || value == '\t' || value == '\n' || value == '\f' || value == '\r') return false;
      pos_ += 6;
    }
    if (high && !utf8::is_valid(text_.substr(start, pos_ - start))) return false;
    ++pos_;
    return true;
  }

  // A value as the writer writes it, `depth` containers deep; an object's keys in ascending order.
  bool writer_value(std::size_t depth) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '"':
        return writer_string(false);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      case '{':
      case '[':
        return container(depth, true);
      default:
        return writer_integer();
    }
  }

  // Any value the reader accepts, `depth` containers deep: strings as the reader checks them, and
  // numbers that are integers (the reader refuses a float too large, which is not worth telling).
  bool any_value(std::size_t depth) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '"': {
        const std::size_t end = end_of_json_string(text_, pos_);
        if (end == kNone) return false;
        pos_ = end;
        return true;
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      case '{':
      case '[':
        return container(depth, false);
      default:
        return writer_integer();
    }
  }

  bool container(std::size_t depth, bool writer) {
    if (depth >= kMaxJsonDepth) return false;
    const bool object = text_[pos_] == '{';
    const char close = object ? '}' : ']';
    ++pos_;
    if (at(close)) {
      ++pos_;
      return true;
    }
    std::string_view last_key;
    for (bool first = true;; first = false) {
      if (object) {
        const std::size_t key_start = pos_;
        if (writer) {
          if (!writer_string(true)) return false;
          const std::string_view key = text_.substr(key_start + 1, pos_ - key_start - 2);
          if (!first && !(last_key < key)) return false;
          last_key = key;
        } else {
          const std::size_t end = at('"') ? end_of_json_string(text_, pos_) : kNone;
          if (end == kNone) return false;
          pos_ = end;
        }
        if (!at(':')) return false;
        ++pos_;
      }
      if (!(writer ? writer_value(depth + 1) : any_value(depth + 1))) return false;
      if (at(',')) {
        ++pos_;
        continue;
      }
      if (!at(close)) return false;
      ++pos_;
      return true;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::array<Member, kMaxMembers> members_{};
};

}  // namespace

SplicedLine splice_list_line(std::string_view line, std::uint64_t id, std::string& out) {
  return LineSplicer(line).splice(id, out);
}

std::optional<json> history_list_entry(std::string_view line, std::uint64_t id) {
  auto parsed = parse_list_line(line);
  if (!parsed) return std::nullopt;
  json& entry = parsed->value;
  if (const auto deleted = entry.find("deleted"); deleted != entry.end() && deleted->is_boolean() &&
                                                  deleted->get<bool>()) {
    return std::nullopt;
  }
  entry["id"] = id;
  entry["has_content"] = parsed->has_content;
  entry["has_retry"] = parsed->has_retry;
  return std::move(entry);
}

namespace {

// What identifies the file's content for the list kept below: the file grows only by appends,
// and a deletion rewrites it under a new inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The list-form texts of the lines read, one after the other in file order, kept out of the
// process's memory: in a file without a name beside the history (gone with the process), or in
// memory where no such file can be made or written (a full disk, a file system without them).
class EntryTexts {
 public:
  explicit EntryTexts(const fs::path& folder) : file_(folder) {}
  EntryTexts(const EntryTexts&) = delete;
  EntryTexts& operator=(const EntryTexts&) = delete;

  std::size_t size() const { return size_; }

  void append(std::string_view bytes) {
    if (file_.open() && !file_.write_at(size_, bytes)) to_memory();
    if (!file_.open()) memory_.append(bytes);
    size_ += bytes.size();
  }

  // Hands `count` bytes from `offset` to `use`, without a copy where they can be mapped; false
  // when they could not be read.
  bool with_bytes(std::size_t offset, std::size_t count, const std::function<void(const char*)>& use) const {
    if (!file_.open()) {
      use(memory_.data() + offset);
      return true;
    }
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t start = offset / page * page;
    void* mapped = count == 0 ? MAP_FAILED
                              : ::mmap(nullptr, offset + count - start, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                                       file_.fd(), static_cast<off_t>(start));
    if (mapped != MAP_FAILED) {
      use(static_cast<const char*>(mapped) + (offset - start));
      ::munmap(mapped, offset + count - start);
      return true;
    }
    const auto copy = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(count, 1));
    if (!read(offset, count, copy.get())) return false;
    use(copy.get());
    return true;
  }

  // `count` bytes from `offset` into `out`; false when the file could not be read.
  bool read(std::size_t offset, std::size_t count, char* out) const {
    if (!file_.open()) {
      std::copy_n(memory_.data() + offset, count, out);
      return true;
    }
    return file_.read_at(offset, count, out);
  }

 private:
  // What the file holds so far moves into memory, and the rest follows it there.
  void to_memory() {
    std::string held(size_, '\0');
    if (!read(0, size_, held.data())) held.clear();  // the kept list is then wrong: see `broken`
    broken_ = held.size() != size_;
    file_ = platform::UnnamedFile();
    memory_ = std::move(held);
  }

 public:
  /// The texts could not be kept whole: the list must be read afresh.
  bool broken() const { return broken_; }

 private:
  platform::UnnamedFile file_;
  std::string memory_;
  std::size_t size_ = 0;
  bool broken_ = false;
};

// A listed line: where its text lies among the entry texts (it ends where the next begins) and
// its line number, whose top bit marks it deleted since.
struct Listed {
  std::uint64_t offset = 0;
  std::uint64_t id = 0;
};
constexpr std::uint64_t kGoneBit = std::uint64_t{1} << 63;

// Methods by number: a history names few, each on many entries. Number 0 stands for none given
// as text (missing, null, empty, another kind of value), which the dashboard shows alike.
struct MethodTable {
  std::vector<std::string> names{std::string()};
  std::unordered_map<std::string, std::uint32_t> numbers;

  std::uint32_t number_of(const std::string& name) {
    if (name.empty()) return 0;
    const auto [it, added] = numbers.try_emplace(name, static_cast<std::uint32_t>(names.size()));
    if (added) names.push_back(name);
    return it->second;
  }
  std::uint32_t number_of(const json& method) {
    return method.is_string() ? number_of(method.get_ref<const std::string&>()) : 0;
  }
};

// What the dashboard's figures take from a listed entry, kept beside it: the figures are counted
// at any time from these alone, without the entries' texts.
struct Facts {
  double ts = std::numeric_limits<double>::quiet_NaN();  ///< its time, when a number
  double chars = 0;                                      ///< its characters, when a number
  std::uint32_t method = 0;                              ///< in the cache's methods
  std::uint8_t status = 0;                               ///< one of the statuses below
};
constexpr std::uint8_t kOtherStatus = 0, kOkStatus = 1, kFailedStatus = 2;

Facts facts_of(const json& entry, MethodTable& methods) {
  Facts facts;
  const auto member = [&](const char* key) {
    const auto found = entry.find(key);
    return found == entry.end() ? nullptr : &*found;
  };
  if (const json* status = member("status"); status && status->is_string()) {
    const auto& text = status->get_ref<const std::string&>();
    facts.status = text == "ok" ? kOkStatus : text == "failed" ? kFailedStatus : kOtherStatus;
  }
  if (facts.status != kOkStatus) return facts;
  if (const json* ts = member("ts"); ts && ts->is_number()) facts.ts = ts->get<double>();
  if (const json* chars = member("chars"); chars && chars->is_number()) facts.chars = chars->get<double>();
  if (const json* method = member("method")) facts.method = methods.number_of(*method);
  return facts;
}

// What is kept of the file last read, so that a repeated read costs no parse and an append costs
// the parse of its own lines only: where each listed entry's text lies, not the texts (see
// `EntryTexts`). The answer last made is shared while its callers hold it. Lines are taken up to
// the last line feed; a torn last line is read on every call until it is complete.
struct ListCache {
  fs::path path;
  FileIdentity identity;
  std::size_t consumed = 0;       ///< bytes up to and with the last line feed
  std::uint64_t lines = 0;        ///< complete lines in those bytes
  std::string tail;               ///< the last bytes consumed, to see an edit in place
  std::string torn;               ///< the bytes after the last line feed
  std::unique_ptr<EntryTexts> texts;
  std::vector<Listed> listed;     ///< in file order
  std::vector<Facts> facts;       ///< of each listed entry
  MethodTable methods;
  std::size_t live_bytes = 0;     ///< the texts of the entries not deleted since
  std::size_t live = 0;
  std::weak_ptr<const std::string> answer;
  std::size_t answered = 0;       ///< the listed entries the answer was made of
  bool answered_torn = false;     ///< a torn last line stood after them then
  bool answer_current = false;    ///< nothing was read since, nor deleted
  bool read = false;              ///< the fields above describe `path`
};

constexpr std::size_t kTailBytes = 256;

std::mutex g_cache_lock;
ListCache g_cache;

// The list form of a run of complete lines, the first of which is line `first` of the file: the
// texts joined, and where each begins in them.
struct ParsedRun {
  std::string texts;
  std::vector<Listed> listed;
  std::vector<Facts> facts;
  MethodTable methods;  ///< numbered within the run
};

void parse_run(std::string_view complete, std::uint64_t first, ParsedRun& run) {
  for (const std::string_view raw : split_json_lines(complete)) {
    const std::size_t offset = run.texts.size();
    const SplicedLine spliced = splice_list_line(raw, first, run.texts);
    if (spliced == SplicedLine::listed) {
      run.listed.push_back({offset, first});
      // The list form is a small object without the text: its facts cost a short parse.
      run.facts.push_back(facts_of(json::parse(std::string_view(run.texts).substr(offset)), run.methods));
    } else if (spliced == SplicedLine::unsure) {
      if (auto entry = history_list_entry(raw, first)) {
        run.listed.push_back({offset, first});
        run.facts.push_back(facts_of(*entry, run.methods));
        run.texts += dump_compact(*entry);
      }
    }
    ++first;
  }
}

// Runs `work(0)` … `work(count - 1)` on up to eight threads, the caller's among them, and
// returns when all are done; the first exception thrown is thrown again here.
void run_parallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto worker = [&] {
    for (std::size_t i; (i = next++) < count;) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard guard(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  const std::size_t threads =
      std::min<std::size_t>({count, std::max(1U, std::thread::hardware_concurrency()), 8});
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the threads there are take the rest
    }
  }
  worker();
  for (auto& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// How many chunks of at least `chunk_bytes` to make of `size` bytes (at most 64).
std::size_t chunk_count(std::size_t size, std::size_t chunk_bytes) {
  return std::clamp<std::size_t>(size / std::max<std::size_t>(chunk_bytes, 1), 1, 64);
}

// `complete` (whole lines) cut right after line feeds into chunks of about `chunk_bytes`; a line
// longer than that ends its chunk late, and fewer chunks come of it.
std::vector<std::string_view> cut_at_line_feeds(std::string_view complete, std::size_t chunk_bytes) {
  const std::size_t count = chunk_count(complete.size(), chunk_bytes);
  std::vector<std::string_view> chunks;
  for (std::size_t start = 0, i = 1; start < complete.size(); ++i) {
    std::size_t end = complete.size();
    if (i < count) {
      const std::size_t feed = complete.find('\n', std::max(start, complete.size() / count * i));
      if (feed != std::string_view::npos) end = feed + 1;
    }
    chunks.push_back(complete.substr(start, end - start));
    start = end;
  }
  return chunks;
}

// The line feeds in `bytes`, found by memchr (which looks at many bytes a step; a plain count
// looks at one).
std::uint64_t count_line_feeds(std::string_view bytes) {
  std::uint64_t count = 0;
  for (const char *at = bytes.data(), *end = at + bytes.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr; ++at) {
    ++count;
  }
  return count;
}

// Parses `complete` (whole lines that follow what the cache consumed) and keeps their entries.
// Many lines are parsed in chunks on several threads.
void add_lines(ListCache& cache, std::string_view complete, std::size_t chunk_bytes) {
  const auto chunks = cut_at_line_feeds(complete, chunk_bytes);
  // Every chunk ends with a line feed, so it holds as many lines as line feeds.
  std::vector<std::uint64_t> firsts(chunks.size() + 1, 0);
  run_parallel(chunks.size(), [&](std::size_t i) { firsts[i + 1] = count_line_feeds(chunks[i]); });
  firsts[0] = cache.lines;
  std::partial_sum(firsts.begin(), firsts.end(), firsts.begin());
  std::vector<ParsedRun> runs(chunks.size());
  run_parallel(chunks.size(), [&](std::size_t i) { parse_run(chunks[i], firsts[i], runs[i]); });
  for (auto& run : runs) {
    const std::size_t base = cache.texts->size();
    for (const Listed& entry : run.listed) cache.listed.push_back({base + entry.offset, entry.id});
    std::vector<std::uint32_t> numbers(run.methods.names.size(), 0);
    for (std::size_t i = 1; i < numbers.size(); ++i) numbers[i] = cache.methods.number_of(run.methods.names[i]);
    for (Facts facts : run.facts) {
      facts.method = numbers[facts.method];
      cache.facts.push_back(facts);
    }
    cache.texts->append(run.texts);
    cache.live_bytes += run.texts.size();
    cache.live += run.listed.size();
    run = ParsedRun{};  // its memory goes before the next run's texts are written
  }
  cache.lines = firsts.back();
  cache.consumed += complete.size();
}

// Entry `i`'s text ends where the next one's begins.
std::size_t end_of(const ListCache& cache, std::size_t i) {
  return i + 1 < cache.listed.size() ? cache.listed[i + 1].offset : cache.texts->size();
}

// Newest first, as one JSON array text, from the kept texts (mapped a window at a time from the
// end); none when they cannot be read back. With `older`, the answer made before entries `from`
// onwards were added (and with no torn line): only those are read, and `older` follows them.
std::shared_ptr<const std::string> answer_text(const ListCache& cache, const std::optional<std::string>& torn_entry,
                                               std::size_t from = 0, const std::string* older = nullptr) {
  if (!older) from = 0;
  std::size_t size = 2 + (torn_entry ? torn_entry->size() + 1 : 0) + cache.live;
  if (older) {
    size += older->size() + (from < cache.listed.size() ? cache.texts->size() - cache.listed[from].offset : 0);
  } else {
    size += cache.live_bytes;
  }
  auto text = std::make_shared<std::string>();
  text->reserve(size);
  platform::advise_huge_pages(text->data(), text->capacity());
  text->push_back('[');
  if (torn_entry) text->append(*torn_entry);
  // Entries `first` … `last - 1` are taken as one window, of about kWindowBytes or one long entry.
  constexpr std::size_t kWindowBytes = std::size_t{32} << 20;
  for (std::size_t last = cache.listed.size(); last > from;) {
    std::size_t first = last - 1;
    const std::size_t end = end_of(cache, last - 1);
    while (first > from && end - cache.listed[first - 1].offset <= kWindowBytes) --first;
    const std::size_t begin = cache.listed[first].offset;
    const bool read = cache.texts->with_bytes(begin, end - begin, [&](const char* window) {
      for (std::size_t i = last; i-- > first;) {
        if (cache.listed[i].id & kGoneBit) continue;
        if (text->size() > 1) text->push_back(',');
        text->append(window + (cache.listed[i].offset - begin), end_of(cache, i) - cache.listed[i].offset);
      }
    });
    if (!read) return nullptr;
    last = first;
  }
  if (older && older->size() > 2) {
    if (text->size() > 1) text->push_back(',');
    text->append(*older, 1, older->size() - 2);
  }
  text->push_back(']');
  return text;
}

constexpr std::size_t kParallelReadBytes = std::size_t{4} << 20;

// Bytes read from a file, in a buffer of their own.
struct ReadBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::string_view view() const { return {data.get(), size}; }
};

// `count` bytes of `fd` from `offset`, fewer at its end, in `reuse`'s buffer when it is large
// enough. Touching fresh memory costs more than the bytes written to it (the system clears every
// page first): a long file is read window after window into the same buffer, the buffer is not
// cleared before the read fills it, a large one asks for huge pages, and many bytes are read in
// slices side by side.
ReadBytes read_at(int fd, std::size_t offset, std::size_t count, std::size_t chunk_bytes, ReadBytes reuse = {}) {
  ReadBytes bytes = std::move(reuse);
  bytes.size = 0;
  if (bytes.capacity < count) {
    bytes.data.reset();
    bytes.data = std::make_unique_for_overwrite<char[]>(count);
    bytes.capacity = count;
    platform::advise_huge_pages(bytes.data.get(), count);
  }
  // Side by side only where it pays: a short read costs less than the threads.
  const std::size_t slices = count < kParallelReadBytes ? 1 : chunk_count(count, chunk_bytes);
  const auto slice_start = [&](std::size_t i) { return i == slices ? count : count / slices * i; };
  std::vector<std::size_t> got(slices, 0);
  run_parallel(slices, [&](std::size_t i) {
    const std::size_t start = slice_start(i), wanted = slice_start(i + 1) - start;
    while (got[i] < wanted) {
      const ssize_t n = ::pread(fd, bytes.data.get() + start + got[i], wanted - got[i],
                                static_cast<off_t>(offset + start + got[i]));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got[i] += static_cast<std::size_t>(n);
    }
  });
  // The bytes end where a slice came short (the file shrank meanwhile).
  for (std::size_t i = 0; i < slices; ++i) {
    bytes.size += got[i];
    if (got[i] < slice_start(i + 1) - slice_start(i)) break;
  }
  return bytes;
}

// A long file is read in windows of this many chunks, so that its bytes are never all in memory
// at once; a window ends at a line feed, later for a line longer than the window.
constexpr std::size_t kChunksPerWindow = 16;

// Reads the lines of `fd` from what the cache consumed up to its `size`, window by window, and
// gives back the bytes after the last line feed.
std::string read_new_lines(ListCache& cache, int fd, std::size_t size, std::size_t chunk_bytes) {
  // A small chunk size (tests) still reads a file in a few dozen windows, not thousands.
  const std::size_t window =
      std::max(std::max<std::size_t>(chunk_bytes, 1) * kChunksPerWindow,
               std::min((size - std::min(size, cache.consumed)) / 64, kChunksPerWindow * HistoryStore::kChunkBytes));
  std::string torn;
  std::size_t at = cache.consumed;
  ReadBytes bytes;
  while (at < size) {
    std::size_t want = std::min(window, size - at);
    bytes = read_at(fd, at, want, chunk_bytes, std::move(bytes));
    std::size_t feed = bytes.view().rfind('\n');
    // No line feed in the window: a long line, read again in a window that doubles until it ends.
    while (feed == std::string_view::npos && bytes.size == want && at + want < size) {
      want = std::min(want * 2, size - at);
      bytes = read_at(fd, at, want, chunk_bytes, std::move(bytes));
      feed = bytes.view().rfind('\n');
    }
    if (feed == std::string_view::npos) {
      torn = std::string(bytes.view());
      break;
    }
    add_lines(cache, bytes.view().substr(0, feed + 1), chunk_bytes);
    at = cache.consumed;
    if (bytes.size < want) {  // the file shrank meanwhile: what is left after the feed is its end
      torn = std::string(bytes.view().substr(feed + 1));
      break;
    }
  }
  // The last bytes consumed, read back (they may lie in an earlier window).
  const std::size_t keep = std::min(cache.consumed, kTailBytes);
  cache.tail = std::string(read_at(fd, cache.consumed - keep, keep, chunk_bytes).view());
  return torn;
}

// Reads what is new of the file at `path` into the cache (the history lock and the cache's held).
// Whatever does not look like an append to what was read (another file, a shrink, a changed time
// without growth, bytes changed before the end) is read whole again. False when the file cannot
// be opened; the cache is then left as it was.
bool refresh(ListCache& cache, const fs::path& path, std::size_t chunk_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  const FileIdentity now = identity_of(info);
  const bool same_file = cache.read && cache.path == path && cache.identity.device == now.device &&
                         cache.identity.inode == now.inode;
  // The times have a coarse clock: the end of the file is compared too, which also catches a
  // rewrite of the same length within one tick.
  const bool unchanged =
      same_file && cache.identity == now &&
      read_at(fd, cache.consumed - cache.tail.size(), cache.tail.size() + cache.torn.size(), chunk_bytes).view() ==
          cache.tail + cache.torn;
  const bool appended = unchanged ||
                        (same_file && now.size > cache.identity.size &&
                         read_at(fd, cache.consumed - cache.tail.size(), cache.tail.size(), chunk_bytes).view() ==
                             cache.tail);
  if (!appended) {
    cache = ListCache{};
    cache.path = path;
    cache.texts = std::make_unique<EntryTexts>(path.parent_path());
  }
  if (!unchanged) {
    cache.answer_current = false;
    cache.torn = read_new_lines(cache, fd, static_cast<std::size_t>(std::max<off_t>(now.size, 0)), chunk_bytes);
    cache.identity = now;
    // The file's size as read: a file that grew while it was read is read again next time.
    cache.identity.size = static_cast<off_t>(cache.consumed + cache.torn.size());
  }
  ::close(fd);
  cache.read = true;
  return true;
}

// The entry of a torn last line, when it reads as one: the newest of the list.
std::optional<json> torn_entry_of(const ListCache& cache) {
  return cache.torn.empty() ? std::nullopt : history_list_entry(cache.torn, cache.lines);
}

// Brings the cache up to date with the file at `path` (the history lock held) and answers the
// list text.
std::shared_ptr<const std::string> read_list_text(const fs::path& path, std::size_t chunk_bytes) {
  static const auto empty = std::make_shared<const std::string>("[]");
  std::lock_guard guard(g_cache_lock);
  ListCache& cache = g_cache;
  if (!refresh(cache, path, chunk_bytes)) return empty;
  if (cache.answer_current) {
    if (auto answer = cache.answer.lock()) return answer;
  }
  const std::optional<json> torn_value = torn_entry_of(cache);
  const std::optional<std::string> torn_entry =
      torn_value ? std::optional<std::string>(dump_compact(*torn_value)) : std::nullopt;
  // Lines appended to a list whose last answer is still held (the bridge holds a window's last
  // one while its parts are on their way, and until it has moved into a file): the new answer is
  // their entries and that answer, without reading all entries back.
  const auto older = cache.answered_torn ? nullptr : cache.answer.lock();
  auto answer =
      cache.texts->broken() ? nullptr : answer_text(cache, torn_entry, older ? cache.answered : 0, older.get());
  if (!answer) {
    // The kept texts are lost (a full disk, then a failed read back): nothing is kept, and the
    // next read starts afresh.
    cache = ListCache{};
    return empty;
  }
  cache.answer = answer;
  cache.answered = cache.listed.size();
  cache.answered_torn = !cache.torn.empty();
  cache.answer_current = true;
  return answer;
}

// The text of listed entry `i` as a value; none when it cannot be read back.
std::optional<json> listed_entry(const ListCache& cache, std::size_t i) {
  const std::size_t begin = cache.listed[i].offset;
  std::string text(end_of(cache, i) - begin, '\0');
  if (!cache.texts->read(begin, text.size(), text.data())) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

constexpr double kDayMs = 86'400'000;
constexpr std::size_t kRecent = 5;
constexpr std::size_t kWeekNames = 5;

// The dashboard's figures over the list as it stands, at `now` (ms), newest first as the page
// counts them over the list: no entry's text is read but the few shown. Null when those cannot
// be read back.
json figures_of(ListCache& cache, const std::optional<json>& torn_value, double now) {
  constexpr std::size_t kTorn = std::numeric_limits<std::size_t>::max();
  std::uint64_t entries = 0, ok = 0, failed = 0;
  double chars = 0;
  std::array<std::uint64_t, 7> week{};
  std::vector<std::uint64_t> counts;
  std::vector<std::uint32_t> order;  // methods as they first occur
  std::vector<std::size_t> recent, week_names;
  const auto count = [&](const Facts& facts, std::size_t at) {
    ++entries;
    if (recent.size() < kRecent) recent.push_back(at);
    if (facts.status == kFailedStatus) ++failed;
    if (facts.status != kOkStatus) return;
    ++ok;
    chars += facts.chars;
    if (counts.size() <= facts.method) counts.resize(cache.methods.names.size(), 0);
    if (counts[facts.method]++ == 0) order.push_back(facts.method);
    // A missing time is not within the week (NaN compares false); neither is one ahead of the clock.
    const double age = now - facts.ts;
    const double day = std::floor(age / kDayMs);
    if (age >= 0 && day < 7) {
      ++week[6 - static_cast<std::size_t>(day)];
      if (week_names.size() < kWeekNames) week_names.push_back(at);
    }
  };
  if (torn_value) count(facts_of(*torn_value, cache.methods), kTorn);
  for (std::size_t i = cache.listed.size(); i-- > 0;) {
    if (!(cache.listed[i].id & kGoneBit)) count(cache.facts[i], i);
  }
  const auto entry_at = [&](std::size_t at) { return at == kTorn ? torn_value : listed_entry(cache, at); };
  json shown = json::array();
  for (const std::size_t at : recent) {
    auto entry = entry_at(at);
    if (!entry) return nullptr;
    shown.push_back(std::move(*entry));
  }
  json names = json::array();
  for (const std::size_t at : week_names) {
    const auto entry = entry_at(at);
    if (!entry) return nullptr;
    const auto name = entry->find("name");
    names.push_back(name == entry->end() ? json(nullptr) : *name);
  }
  json methods = json::array();
  for (const std::uint32_t method : order) {
    methods.push_back(json::array({method == 0 ? json(nullptr) : json(cache.methods.names[method]), counts[method]}));
  }
  // Whole characters stay a whole number; a sum past what a double holds exactly is given as one.
  const bool whole = chars == std::floor(chars) && std::fabs(chars) < 9007199254740992.0;
  return json{{"entries", entries},
              {"ok", ok},
              {"failed", failed},
              {"chars", whole ? json(static_cast<std::int64_t>(chars)) : json(chars)},
              {"week", week},
              {"methods", std::move(methods)},
              {"week_names", std::move(names)},
              {"recent", std::move(shown)}};
}

json read_list_figures(const fs::path& path, std::size_t chunk_bytes, double now) {
  std::lock_guard guard(g_cache_lock);
  ListCache& cache = g_cache;
  if (!refresh(cache, path, chunk_bytes)) {
    ListCache none;
    return figures_of(none, std::nullopt, now);
  }
  json figures = cache.texts->broken() ? json(nullptr) : figures_of(cache, torn_entry_of(cache), now);
  // The kept texts are lost: the list reads afresh next time, and the page waits for it.
  if (figures.is_null()) cache = ListCache{};
  return figures;
}

// The list as a value from its kept text, which is ours and so valid: the plain parser, without
// the checks of `parse_json` (one entry nested deeper than they allow would empty the whole list).
json parse_list_text(const std::string& text) {
  json list = json::parse(text.data(), text.data() + text.size(), nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return json::array();
  return list;
}

// Counts the entries of a list text whose own "status" is the string "ok", and stops the parse
// once `enough` are found. Depth 1 is the list, 2 an entry.
struct OkCounter : nlohmann::json_sax<json> {
  std::size_t enough = 0;
  std::size_t count = 0;
  int depth = 0;
  bool status_next = false;

  bool value() {
    status_next = false;
    return true;
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (status_next && text == "ok") ++count;
    status_next = false;
    return count < enough;
  }
  bool key(string_t& name) override {
    status_next = depth == 2 && name == "status";
    return true;
  }
  bool start_object(std::size_t) override {
    status_next = false;
    ++depth;
    return true;
  }
  bool start_array(std::size_t) override { return start_object(0); }
  bool end_object() override {
    --depth;
    return true;
  }
  bool end_array() override { return end_object(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::size_t HistoryStore::count_ok(std::size_t enough) const {
  if (enough == 0) return 0;
  const auto text = read_text();
  OkCounter counter;
  counter.enough = enough;
  json::sax_parse(text->begin(), text->end(), &counter);
  return counter.count;
}

void HistoryStore::for_each_entry(const std::function<void(const json&)>& visit) const {
  const auto text = read_text();
  // Each entry is handed on once parsed and then dropped from the list being built. Depth 0 is
  // the list, 1 an entry.
  json::parser_callback_t each = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth != 1) return true;
    if (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end ||
        event == json::parse_event_t::value) {
      visit(parsed);
      return false;
    }
    return true;
  };
  // What is left is the list without its entries.
  [[maybe_unused]] const json rest = json::parse(text->begin(), text->end(), each, /*allow_exceptions=*/false);
}

void forget_list(const fs::path& path) {
  std::lock_guard guard(g_cache_lock);
  if (g_cache.path == path) g_cache = ListCache{};
}

void list_after_deletion(const fs::path& path, const struct stat& before, std::uint64_t id, int rewritten) {
  std::lock_guard guard(g_cache_lock);
  ListCache& cache = g_cache;
  if (cache.path != path) return;
  struct stat after {};
  // Kept only when it was of the whole file as it stood, every line complete: the rewrite then
  // holds the same lines, one of them deleted.
  const bool current = cache.read && cache.identity == identity_of(before) && cache.torn.empty() &&
                       cache.consumed == static_cast<std::size_t>(before.st_size) &&
                       ::fstat(rewritten, &after) == 0;
  if (!current) {
    cache = ListCache{};
    return;
  }
  const auto it = std::lower_bound(cache.listed.begin(), cache.listed.end(), id,
                                   [](const Listed& entry, std::uint64_t wanted) {
                                     return (entry.id & ~kGoneBit) < wanted;
                                   });
  if (it != cache.listed.end() && it->id == id) {
    it->id |= kGoneBit;
    cache.live_bytes -= end_of(cache, static_cast<std::size_t>(it - cache.listed.begin())) - it->offset;
    --cache.live;
  }
  cache.identity = identity_of(after);
  cache.consumed = static_cast<std::size_t>(after.st_size);
  const std::size_t keep = std::min(cache.consumed, kTailBytes);
  cache.tail = std::string(read_at(rewritten, cache.consumed - keep, keep, kTailBytes).view());
  cache.answer.reset();
  cache.answer_current = false;
}

std::shared_ptr<const std::string> HistoryStore::read_text() const {
  const fs::path path = this->path();
  auto lock = platform::lock_document(path);
  return read_list_text(path, chunk_bytes_);
}

json HistoryStore::read() const { return parse_list_text(*read_text()); }

json HistoryStore::figures(std::uint64_t now_ms) const {
  const fs::path path = this->path();
  auto lock = platform::lock_document(path);
  return read_list_figures(path, chunk_bytes_, static_cast<double>(now_ms));
}

}  // namespace korvane::capture
