#pragma once
/// The topic of the context chip: the frontmost application and the title of its front window,
/// read through the system's scripting service just before the chip opens, kept in
/// `ContextTopicSlot` until the chip's page takes it. Also the runner for system scripts, which
/// the Apple Notes import and the context agent use as well.
///
/// The scripting service exists on macOS only. Elsewhere every run fails at once (unless tests
/// point the tool table at a stand-in), no topic is captured and the chip opens empty.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/handle.hpp"
#include "platform/osascript.hpp"
#include "platform/process.hpp"

namespace korvane::capture {

inline constexpr std::chrono::seconds kTopicScriptLimit{5};

/// The captured topic waiting for the chip's page (part of capture's state, capture/state.hpp).
struct ContextTopicSlot {
  std::mutex lock;
  std::optional<std::string> topic;
};

/// Where the scripting program is: a stand-in of the tool table when set, "/usr/bin/osascript"
/// on macOS, none elsewhere.
std::optional<std::filesystem::path> osascript_program();

/// The command that runs `script` with the scripting program ("-e" and the script); its program
/// is empty when there is none, so the run fails to start.
platform::Command osascript_command(std::string_view script);

/// The topic from the script's output: "App — Title", "App" when the title is empty, none when
/// the application name is empty or the program itself is in front.
std::optional<std::string> topic_from_output(std::string_view output);

/// Runs the topic script and stores its topic, or no topic on any error, in the slot.
void capture_context_topic(core::AppHandle app);

/// The waiting topic, or "" when none waits; the slot is empty afterwards.
std::string take_context_topic(ContextTopicSlot& slot);

}  // namespace korvane::capture
