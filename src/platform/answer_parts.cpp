#include "platform/answer_parts.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/utf8.hpp"
#include "platform/bridge_message.hpp"
#include "platform/folders.hpp"
#include "platform/temp.hpp"

namespace korvane::platform {
namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Texts are compared a block at a time, then byte by byte inside the block that differs.
constexpr std::size_t kCompareBlock = 4096;

std::size_t shared_start(std::string_view a, std::string_view b) {
  const std::size_t limit = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (limit - at >= kCompareBlock && std::memcmp(a.data() + at, b.data() + at, kCompareBlock) == 0) {
    at += kCompareBlock;
  }
  while (at < limit && a[at] == b[at]) ++at;
  return at;
}

// At most `limit` bytes.
std::size_t shared_end(std::string_view a, std::string_view b, std::size_t limit) {
  std::size_t length = 0;
  while (limit - length >= kCompareBlock &&
         std::memcmp(a.data() + a.size() - length - kCompareBlock, b.data() + b.size() - length - kCompareBlock,
                     kCompareBlock) == 0) {
    length += kCompareBlock;
  }
  while (length < limit && a[a.size() - length - 1] == b[b.size() - length - 1]) ++length;
  return length;
}

// A kept text in a file is read a block at a time; the main loop holds no more of it than that.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
// And written in blocks, so that a move no longer needed stops soon.
constexpr std::size_t kWriteBlock = std::size_t{8} << 20;

// What `shared_ends` finds for the `size` bytes in `file` and `now`, read a block at a time; none
// when the file cannot be read.
std::optional<SharedEnds> shared_ends_in(const UnnamedFile& file, std::size_t size, std::string_view now) {
  const auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  const std::size_t limit = std::min(size, now.size());
  SharedEnds ends;
  for (std::size_t count; (count = std::min(kReadBlock, limit - ends.head)) > 0;) {
    if (!file.read_at(ends.head, count, block.get())) return std::nullopt;
    const std::size_t same = shared_start({block.get(), count}, now.substr(ends.head, count));
    ends.head += same;
    if (same < count) break;
  }
  bool read = true;
  const auto inside_file = [&](std::size_t at) {
    char c = 0;
    if (at >= size) return false;
    read = read && file.read_at(at, 1, &c);
    return continuation_byte(c);
  };
  const auto inside_now = [&](std::size_t at) { return at < now.size() && continuation_byte(now[at]); };
  while (ends.head > 0 && (inside_file(ends.head) || inside_now(ends.head))) --ends.head;
  if (!read) return std::nullopt;
  const std::size_t tail_limit = limit - ends.head;
  for (std::size_t count; (count = std::min(kReadBlock, tail_limit - ends.tail)) > 0;) {
    if (!file.read_at(size - ends.tail - count, count, block.get())) return std::nullopt;
    const std::size_t same =
        shared_end({block.get(), count}, now.substr(now.size() - ends.tail - count, count), count);
    ends.tail += same;
    if (same < count) break;
  }
  while (ends.tail > 0 && continuation_byte(now[now.size() - ends.tail])) --ends.tail;
  return ends;
}

// The UTF-16 length of the bytes `begin` … `end` in `file`, read a block at a time and cut
// between whole characters; none when they are not UTF-8 or cannot be read.
std::optional<std::size_t> utf16_length_in(const UnnamedFile& file, std::size_t begin, std::size_t end) {
  const auto block = std::make_unique_for_overwrite<char[]>(kReadBlock + 1);
  std::size_t units = 0;
  while (begin < end) {
    const std::size_t count = std::min(kReadBlock, end - begin);
    // One byte more, to see whether the block ends inside a character.
    const std::size_t peek = begin + count < end ? 1 : 0;
    if (!file.read_at(begin, count + peek, block.get())) return std::nullopt;
    std::size_t cut = count;
    if (peek) {
      while (cut > 0 && continuation_byte(block[cut])) --cut;
    }
    const auto counted = cut > 0 ? utf8::utf16_length({block.get(), cut}) : std::nullopt;
    if (!counted) return std::nullopt;
    units += *counted;
    begin += cut;
  }
  return units;
}

}  // namespace

/// A kept text of `KeptFiles::from_bytes` or more: in memory until its job has written it into
/// the file, then only there (and wherever else it is still held, such as parts on their way).
struct AnswerParts::KeptFile {
  explicit KeptFile(std::shared_ptr<const std::string> value)
      : size(value->size()), seen(value), text(std::move(value)) {}

  /// The text, where it is still in memory.
  std::shared_ptr<const std::string> in_memory() {
    {
      std::lock_guard guard(lock);
      if (text) return text;
    }
    return seen.lock();
  }

  std::optional<std::size_t> counted_units() {
    std::lock_guard guard(lock);
    return units;
  }

  const std::size_t size;
  const std::weak_ptr<const std::string> seen;
  std::mutex lock;
  // Set by the job under `lock`; `file` is written once, before `text` goes, and read after.
  std::shared_ptr<const std::string> text;
  UnnamedFile file;
  std::optional<std::size_t> units;
};

std::vector<std::size_t> answer_part_ends(std::string_view text, std::size_t part_bytes) {
  std::vector<std::size_t> ends;
  if (part_bytes == 0) part_bytes = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + part_bytes);
    std::size_t cut = end;
    while (cut < text.size() && cut > start && continuation_byte(text[cut])) --cut;
    // A run of stray continuation bytes longer than a part: cut inside it, as nothing is whole.
    ends.push_back(cut > start ? cut : end);
    start = ends.back();
  }
  return ends;
}

SharedEnds shared_ends(std::string_view before, std::string_view now) {
  SharedEnds ends;
  ends.head = shared_start(before, now);
  // Back to where a character begins in both texts.
  const auto inside = [](std::string_view text, std::size_t at) { return at < text.size() && continuation_byte(text[at]); };
  while (ends.head > 0 && (inside(before, ends.head) || inside(now, ends.head))) --ends.head;
  ends.tail = shared_end(before, now, std::min(before.size(), now.size()) - ends.head);
  // The shared end is the same bytes in both: it must begin with a character.
  while (ends.tail > 0 && continuation_byte(now[now.size() - ends.tail])) --ends.tail;
  return ends;
}

std::string AnswerParts::hand_over(const std::string& window, std::string text) {
  if (text.size() <= part_bytes_) return text;
  return hold(window, std::make_shared<const std::string>(std::move(text)), false, std::nullopt);
}

std::string AnswerParts::hand_over_value(const std::string& window, std::shared_ptr<const std::string> value) {
  if (value->size() < part_bytes_) {
    std::string answer = encode_bridge_value(*value);
    if (answer.size() <= part_bytes_) return answer;
  }
  const auto base = base_for(window, *value);
  return hold(window, std::move(value), true, base);
}

std::optional<AnswerParts::Base> AnswerParts::base_for(const std::string& window, const std::string& value) {
  const auto found = kept_.find(window);
  if (found == kept_.end()) return std::nullopt;
  Kept& kept = found->second;
  std::shared_ptr<const std::string> text = kept.text;
  if (kept.file) {
    if (!kept.units) kept.units = kept.file->counted_units();
    // While its file is written, or while it is held anyway, the kept text is compared in memory.
    text = kept.file->in_memory();
    if (!text) return base_in_file(kept, value);
  }
  const std::string_view before = *text;
  Base base{kept.id, {}, {}};
  base.bytes = text.get() == &value ? SharedEnds{value.size(), 0} : shared_ends(before, value);
  // Worth it only when it spares at least one part's crossing.
  if (base.bytes.head + base.bytes.tail < part_bytes_) return std::nullopt;
  // The kept text is counted once; after that only the shorter end and the bytes between.
  if (!kept.units) kept.units = utf8::utf16_length(before);
  if (!kept.units) return std::nullopt;
  const bool head_shorter = base.bytes.head <= base.bytes.tail;
  const auto shorter = utf8::utf16_length(head_shorter ? before.substr(0, base.bytes.head)
                                                 : before.substr(before.size() - base.bytes.tail));
  const auto between = utf8::utf16_length(
      before.substr(base.bytes.head, before.size() - base.bytes.head - base.bytes.tail));
  if (!shorter || !between) return std::nullopt;
  const std::size_t longer = *kept.units - *shorter - *between;
  base.units = head_shorter ? SharedEnds{*shorter, longer} : SharedEnds{longer, *shorter};
  return base;
}

// As above, with the kept text only in its file: it was counted before it moved there, and no
// count means it is not UTF-8.
std::optional<AnswerParts::Base> AnswerParts::base_in_file(Kept& kept, const std::string& value) {
  const KeptFile& file = *kept.file;
  if (!kept.units) return std::nullopt;
  const auto ends = shared_ends_in(file.file, file.size, value);
  if (!ends) return std::nullopt;
  Base base{kept.id, *ends, {}};
  if (base.bytes.head + base.bytes.tail < part_bytes_) return std::nullopt;
  // The shared ends are the same bytes in both texts: the shorter one is counted in the value.
  const std::string_view now = value;
  const bool head_shorter = base.bytes.head <= base.bytes.tail;
  const auto shorter =
      utf8::utf16_length(head_shorter ? now.substr(0, base.bytes.head) : now.substr(now.size() - base.bytes.tail));
  const auto between = utf16_length_in(file.file, base.bytes.head, file.size - base.bytes.tail);
  if (!shorter || !between) return std::nullopt;
  const std::size_t longer = *kept.units - *shorter - *between;
  base.units = head_shorter ? SharedEnds{*shorter, longer} : SharedEnds{longer, *shorter};
  return base;
}

void AnswerParts::move_to_file(const std::string& window, std::uint64_t id, std::shared_ptr<const std::string> text,
                               std::optional<std::size_t> units) {
  auto file = std::make_shared<KeptFile>(text);
  const bool count = !units;
  std::weak_ptr<KeptFile> wanted = file;
  kept_.insert_or_assign(window, Kept{id, nullptr, std::move(file), units});
  // Off the main loop: the text is written (and counted when it has not been), and once the file
  // holds it the kept text lets go of it. The last hold on it may be this job's: it goes here.
  std::function<void()> job = [wanted, text = std::move(text), folder = files_.folder, count]() mutable {
    [&] {
      if (folder.empty()) {
        folder = app_dir(AppDirKind::Cache);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
      }
      UnnamedFile written(folder);
      bool whole = written.open();
      for (std::size_t at = 0; whole && at < text->size(); at += kWriteBlock) {
        if (wanted.expired()) return;  // replaced, forgotten or dropped meanwhile
        whole = written.write_at(at, std::string_view(*text).substr(at, kWriteBlock));
      }
      const auto counted = count ? utf8::utf16_length(*text) : std::nullopt;
      const auto kept = wanted.lock();
      if (!kept) return;
      std::lock_guard guard(kept->lock);
      if (count) kept->units = counted;
      // No file: the text stays in memory, as kept texts below the threshold do.
      if (!whole) return;
      kept->file = std::move(written);
      kept->text.reset();
    }();
    text.reset();
  };
  if (files_.run) return files_.run(std::move(job));
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error&) {
    // No thread: the text stays in memory.
  }
}

std::string AnswerParts::hold(const std::string& window, std::shared_ptr<const std::string> text, bool value,
                              const std::optional<Base>& base) {
  const std::uint64_t id = next_id_++;
  // On a base, only the bytes between the kept start and end cross.
  const std::size_t begin = base ? base->bytes.head : 0;
  const std::size_t end = text->size() - (base ? base->bytes.tail : 0);
  auto ends = answer_part_ends(std::string_view(*text).substr(begin, end - begin), part_bytes_);
  for (auto& part_end : ends) part_end += begin;
  const std::size_t count = ends.size();
  if (value) {
    // Built on a base, the new text's length follows from the base's and the bytes between.
    std::optional<std::size_t> units;
    if (base) {
      if (const auto between = utf8::utf16_length(std::string_view(*text).substr(begin, end - begin))) {
        units = base->units.head + *between + base->units.tail;
      }
    }
    if (text->size() >= files_.from_bytes) {
      move_to_file(window, id, text, units);
    } else {
      kept_.insert_or_assign(window, Kept{id, text, nullptr, units});
    }
  }
  if (count > 0) {
    held_.emplace(id, Held{window, std::move(text), begin, std::move(ends), std::vector<bool>(count, false), count});
  }
  std::string header = "{\"parts\":{\"id\":" + std::to_string(id) + ",\"count\":" + std::to_string(count);
  if (value) header += ",\"value\":true";
  if (base) {
    header += ",\"base\":" + std::to_string(base->id) + ",\"keep\":[" + std::to_string(base->units.head) + "," +
              std::to_string(base->units.tail) + "]";
  }
  return header + "}}";
}

Result<AnswerParts::Part> AnswerParts::part(const std::string& window, std::uint64_t id,
                                            std::uint64_t index) {
  const auto it = held_.find(id);
  if (it == held_.end() || it->second.window != window) {
    return fail("answer " + std::to_string(id) + " is not held for this window");
  }
  Held& held = it->second;
  if (index >= held.ends.size()) {
    return fail("answer " + std::to_string(id) + " has no part " + std::to_string(index));
  }
  const std::size_t begin = index == 0 ? held.begin : held.ends[index - 1];
  Part part{held.text, std::string_view(*held.text).substr(begin, held.ends[index] - begin)};
  if (!held.handed[index]) {
    held.handed[index] = true;
    if (--held.left == 0) held_.erase(it);
  }
  return part;
}

void AnswerParts::drop_window(const std::string& window) {
  std::erase_if(held_, [&](const auto& entry) { return entry.second.window == window; });
  kept_.erase(window);
}

}  // namespace korvane::platform
