/*
 * Connects the meeting window's commands to the blocking calendar and engine routines. A handler
 * reads and checks its arguments, runs the routine through a task wrapper and turns the outcome
 * into JSON. The calendar commands fall back to an empty result on a fault, while the other three
 * return an error to the page.
 */
#include "audio/meeting_commands.hpp"

#include "audio/calendar.hpp"
#include "audio/meeting.hpp"
#include "core/command_steps.hpp"
#include "core/task.hpp"

namespace korvane::audio {
namespace {

using core::CommandContext;
using core::CommandResult;

CommandResult current_calendar_event_command(CommandContext&) {
  auto event = core::run_task_or(std::optional<CalendarEvent>(), current_calendar_event_blocking);
  // No event is answered as null, not as an object with empty members, so the page can tell it
  // from an untitled event.
  if (!event) return ordered_json(nullptr);
  return to_json(*event);
}

CommandResult upcoming_calendar_events_command(CommandContext&) {
  ordered_json list = ordered_json::array();
  for (const auto& event : core::run_task_or(std::vector<UpcomingEvent>(), upcoming_calendar_events_blocking)) {
    list.push_back(to_json(event));
  }
  return list;
}

CommandResult analyze_clipboard_image_command(CommandContext& ctx) {
  KORVANE_TRY(bytes, ctx.args.byte_list("bytes"));
  // Refused before the task, so no temporary file is written and no engine started for an empty
  // paste.
  if (bytes->empty()) return Error{"Leeres Bild in der Zwischenablage"};
  KORVANE_TRY(text, core::run_task("analyze_clipboard_image", "Analyse-Task fehlgeschlagen: ", [&] {
    // The view does not copy the image; bytes has to outlive the analysis, which it does because
    // the handler waits for the task's result.
    return analyze_image_blocking(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }));
  return ordered_json(*text);
}

CommandResult push_meeting_attachment_command(CommandContext& ctx) {
  KORVANE_TRY(path, ctx.args.string("path"));
  KORVANE_TRY(pushed, core::run_task("push_meeting_attachment", "Push-Task fehlgeschlagen: ",
                                     [&] { return push_attachment_blocking(*path); }));
  return to_json(*pushed);
}

CommandResult finalize_meeting_command(CommandContext& ctx) {
  const json* value = ctx.args.find("payload");
  if (!value) return ctx.args.missing("payload");
  // The repeated keys are passed separately because the parsed value alone cannot show that a key
  // was given twice.
  auto payload = read_meeting_payload(*value, ctx.args.repeated_keys_in("payload"));
  if (!payload) return ctx.args.error("payload", payload.error());
  KORVANE_TRY(slug, core::run_task("finalize_meeting", "Abschluss-Task fehlgeschlagen: ",
                                   [&] { return finalize_meeting_blocking(meeting_document(*payload)); }));
  return ordered_json(*slug);
}

}  // namespace

const core::CommandTable& meeting_commands() {
  static const core::CommandTable table = {
      {"current_calendar_event", current_calendar_event_command},
      {"upcoming_calendar_events", upcoming_calendar_events_command},
      {"analyze_clipboard_image", analyze_clipboard_image_command},
      {"push_meeting_attachment", push_meeting_attachment_command},
      {"finalize_meeting", finalize_meeting_command},
  };
  return table;
}

}  // namespace korvane::audio
