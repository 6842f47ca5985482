#include "platform/answer_parts.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"
#include "platform/bridge_message.hpp"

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

}  // namespace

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
  const std::string_view before = *kept.text;
  Base base{kept.id, {}, {}};
  base.bytes = kept.text.get() == &value ? SharedEnds{value.size(), 0} : shared_ends(before, value);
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
    kept_.insert_or_assign(window, Kept{id, text, units});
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
