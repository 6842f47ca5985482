#include "platform/answer_parts.hpp"

#include "platform/bridge_message.hpp"

namespace korvane::platform {
namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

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

std::string AnswerParts::hand_over(const std::string& window, std::string text) {
  if (text.size() <= part_bytes_) return text;
  return hold(window, std::make_shared<const std::string>(std::move(text)), false);
}

std::string AnswerParts::hand_over_value(const std::string& window, std::shared_ptr<const std::string> value) {
  if (value->size() < part_bytes_) {
    std::string answer = encode_bridge_value(*value);
    if (answer.size() <= part_bytes_) return answer;
  }
  return hold(window, std::move(value), true);
}

std::string AnswerParts::hold(const std::string& window, std::shared_ptr<const std::string> text, bool value) {
  const std::uint64_t id = next_id_++;
  auto ends = answer_part_ends(*text, part_bytes_);
  const std::size_t count = ends.size();
  held_.emplace(id, Held{window, std::move(text), std::move(ends), std::vector<bool>(count, false), count});
  return "{\"parts\":{\"id\":" + std::to_string(id) + ",\"count\":" + std::to_string(count) +
         (value ? ",\"value\":true}}" : "}}");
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
  const std::size_t begin = index == 0 ? 0 : held.ends[index - 1];
  Part part{held.text, std::string_view(*held.text).substr(begin, held.ends[index] - begin)};
  if (!held.handed[index]) {
    held.handed[index] = true;
    if (--held.left == 0) held_.erase(it);
  }
  return part;
}

void AnswerParts::drop_window(const std::string& window) {
  std::erase_if(held_, [&](const auto& entry) { return entry.second.window == window; });
}

}  // namespace korvane::platform
