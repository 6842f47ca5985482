/*
 * Finds out what the user is working on by running a small script and turns its two lines into one
 * topic text. `capture_context_topic` stores the result in a slot guarded by a mutex, and
 * `take_context_topic` later moves it out.
 */
#include "capture/context.hpp"

#include <mutex>

#include "base/utf8.hpp"
#include "capture/state.hpp"
#include "platform/os.hpp"
#include "platform/tools.hpp"

namespace korvane::capture {
namespace {

// The window title is read inside `try`, so an application without a window still gives its name
// and an empty second line.
constexpr std::string_view kTopicScript =
    "tell application \"System Events\"\n"
    "  set p to first application process whose frontmost is true\n"
    "  set appName to name of p\n"
    "  set winTitle to \"\"\n"
    "  try\n"
    "    set winTitle to name of front window of p\n"
    "  end try\n"
    "  return appName & linefeed & winTitle\n"
    "end tell";

bool is_own_program(std::string_view name) {
  constexpr std::string_view kProduct = "korvane";
  if (name.size() != kProduct.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kProduct[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> osascript_program() {
  if (auto stand_in = platform::tool_override(platform::Tool::Osascript)) {
    if (stand_in->empty()) return std::nullopt;
    return stand_in;
  }
  if (platform::os() == platform::Os::MacOS) return std::filesystem::path("/usr/bin/osascript");
  return std::nullopt;
}

platform::Command osascript_command(std::string_view script) {
  platform::Command command;
  command.program = osascript_program().value_or(std::filesystem::path()).string();
  command.args = {"-e", std::string(script)};
  return command;
}

std::optional<std::string> topic_from_output(std::string_view output) {
  const auto feed = output.find('\n');
  const std::string name = utf8::trim(output.substr(0, feed));
  // Without a line feed, `feed + 1` would wrap to 0 and the name would be taken as the title too:
  // "Editor" would become "Editor — Editor". With both lines, "Editor\nPlan" gives "Editor —
  // Plan".
  const std::string title =
      feed == std::string_view::npos ? std::string() : utf8::trim(output.substr(feed + 1));
  if (name.empty() || is_own_program(name)) return std::nullopt;
  if (title.empty()) return name;
  return name + " \u2014 " + title;
}

void capture_context_topic(core::AppHandle app) {
  std::optional<std::string> topic;
  // Every error leaves no topic; the chip opens all the same and the user types one.
  if (auto output = platform::run_osascript(osascript_command(kTopicScript), kTopicScriptLimit)) {
    topic = topic_from_output(*output);
  }
  // The lock is taken only after the script has ended, so a run of up to five seconds does not
  // hold up a reader. A failed run also replaces an older topic with none.
  ContextTopicSlot& slot = state_of(app).context_topic;
  std::lock_guard lock(slot.lock);
  slot.topic = std::move(topic);
}

std::string take_context_topic(ContextTopicSlot& slot) {
  std::lock_guard lock(slot.lock);
  std::string topic = std::move(slot.topic).value_or(std::string());
  // Moving the text out leaves the optional engaged, so without the reset the slot would still
  // count as filled.
  slot.topic.reset();
  return topic;
}

}  // namespace korvane::capture
