#pragma once
/// The meeting window's commands: the calendar look-ups, the screenshot analysis, attachments
/// and the finished meeting. Each runs on the worker that dispatched it and may wait for a
/// child process.

#include "core/dispatcher.hpp"

namespace korvane::audio {

const core::CommandTable& meeting_commands();

}  // namespace korvane::audio
