/*
 * Maps command names to handlers that turn JSON arguments into calls on the capture modules and
 * their results into JSON replies. A handler unwraps its arguments one after another and leaves
 * with the first error, so the module is called only once all of them have been read. Actions
 * without a result of their own answer null. The handlers keep no state themselves: waiting files
 * and the chip's topic live in the shared state behind `ctx.app`, and the source handlers carry
 * their own copy of the source environment.
 */
#include "capture/commands.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "capture/context.hpp"
#include "capture/data_jobs.hpp"
#include "capture/history.hpp"
#include "capture/mcp_activity.hpp"
#include "capture/notes_import.hpp"
#include "capture/pipeline.hpp"
#include "capture/retry.hpp"
#include "capture/start_files.hpp"
#include "capture/state.hpp"
#include "core/command_steps.hpp"

namespace korvane::capture {
namespace {

using core::CommandContext;
using core::CommandHandler;
using core::CommandResult;

// Builds the handler for both start commands, which differ only in `automatic`. The flag is
// captured by value because the handler outlives this call. The reply is the id of the started
// session.
CommandHandler start_session(bool automatic) {
  return [automatic](CommandContext& ctx) -> Result<json> {
    KORVANE_TRY(files, ctx.args.string_list("files"));
    KORVANE_TRY(id, start_push_session(ctx.app, *files, automatic, std::nullopt));
    return json(*id);
  };
}

// Collects the row's values before `confirm` acts on any of them. With both `pushType` and
// `priority` unreadable, the error names `pushType`, since the text fields are read first.
Result<DecisionValues> read_decision(const core::ArgReader& args) {
  DecisionValues values;
  KORVANE_TRY(decision, args.string("decision"));
  values.decision = std::move(*decision);
  // Read in the order of the row: the first failing key is the answer.
  KORVANE_TRY(texts, core::read_fields(args, &core::ArgReader::optional_string,
                                       {{"context", &values.context}, {"content", &values.content},
                                        {"pushType", &values.push_type}, {"entityName", &values.entity_name}}));
  KORVANE_TRY(priority, args.optional_boolean("priority"));
  values.priority = *priority;
  KORVANE_TRY(profile, args.optional_string("gbrainProfile"));
  values.gbrain_profile = std::move(*profile);
  return values;
}

// The session number is read before the decision, so a bad number is reported even when the
// decision is bad too.
Result<json> confirm(CommandContext& ctx) {
  KORVANE_TRY(session, ctx.args.u64("session"));
  KORVANE_TRY(values, read_decision(ctx.args));
  if (auto written = confirm_decision(ctx.app, *session, *values); !written) {
    return Error{written.error()};
  }
  return json(nullptr);
}

Result<json> cancel(CommandContext& ctx) {
  KORVANE_TRY(session, ctx.args.optional_u64("session"));
  // Unlike in `confirm`, the session may be left out: `*session` unwraps only the result, and the
  // optional inside goes on as it is. The reply is null in either case.
  cancel_session(ctx.app, *session);
  return json(nullptr);
}

// Plain paths as strings; a file with an origin as {path, origin}, so the page can tell it apart.
Result<json> take_startup_files(CommandContext& ctx) {
  // Starts as an explicit array, so with nothing waiting the page gets [] and not null.
  json out = json::array();
  for (auto& file : state_of(ctx.app).startup_files.take_all()) {
    if (file.origin.empty()) {
      out.push_back(std::move(file.path));
    } else {
      out.push_back(json{{"path", std::move(file.path)}, {"origin", std::move(file.origin)}});
    }
  }
  return out;
}

// Two different numbers: `id` names the history entry, the reply is the session that `retry_push`
// returns for it.
Result<json> retry(CommandContext& ctx) {
  KORVANE_TRY(id, ctx.args.u64("id"));
  KORVANE_TRY(session, retry_push(ctx.app, *id));
  return json(*session);
}

Result<json> get_history_entry(CommandContext& ctx) {
  KORVANE_TRY(id, ctx.args.u64("id"));
  auto entry = read_history_entry(*id);
  // An entry that is not found is answered with null, not with an error.
  if (!entry) return json(nullptr);
  // The detail sheet offers to reveal the file only when there is one to show: a shared text's
  // name or a file removed since would open some other folder.
  if (const auto file = entry->find("file"); file != entry->end() && file->is_string()) {
    const std::filesystem::path path(file->get<std::string>());
    // The error code keeps a failing lookup from throwing; it then counts as false. A bare name
    // such as "note.txt" gives false without touching the disk, a folder gives false as well, and
    // an entry whose `file` is no string gets no `file_exists` at all.
    std::error_code error;
    (*entry)["file_exists"] = path.is_absolute() && std::filesystem::is_regular_file(path, error);
  }
  // `*entry` is not a plain local variable, so without the move the whole entry would be copied
  // into the result.
  return std::move(*entry);
}

Result<json> delete_history_entry(CommandContext& ctx) {
  KORVANE_TRY(id, ctx.args.u64("id"));
  if (auto deleted = mark_history_deleted(*id); !deleted) return Error{deleted.error()};
  return json(nullptr);
}

}  // namespace

// Handlers that need the capture sources copy `source`, as they are called long after this
// function has returned.
core::CommandTable capture_commands_at(SourceEnv source) {
  core::CommandTable table = {
      // Push sessions.
      {"start_session", start_session(false)},
      {"start_auto_session", start_session(true)},
      {"confirm_decision", confirm},
      {"cancel_session", cancel},
      {"take_startup_files", take_startup_files},
      // History.
      {"retry_push", retry},
      {"get_history", [](CommandContext& ctx) { return text_result(ctx, read_history_text()); }},
      {"get_history_figures", [](CommandContext&) -> Result<json> { return read_history_figures(); }},
      {"get_history_entry", get_history_entry},
      {"delete_history_entry", delete_history_entry},
      {"get_mcp_activity", [](CommandContext&) -> Result<json> { return read_mcp_activity(); }},
      // Capture sources.
      {"inbox_path", [source](CommandContext&) { return core::reply(resolve_inbox_path(source)); }},
      {"setup_iphone_watch_folder",
       [source](CommandContext&) { return core::reply(setup_iphone_watch_folder(source)); }},
      {"capture_source_status",
       [source](CommandContext&) -> CommandResult {
         // The order is fixed: the iCloud inbox first, the meeting companion second.
         return ordered_json::array(
             {to_json(icloud_inbox_status(source)), to_json(meeting_companion_status(source))});
       }},
      {"icloud_inbox_status",
       [source](CommandContext&) -> CommandResult { return to_json(icloud_inbox_status(source)); }},
      {"meeting_companion_status",
       [source](CommandContext&) -> CommandResult {
         return to_json(meeting_companion_status(source));
       }},
      // The context chip.
      {"context_take_topic",
       [](CommandContext& ctx) -> Result<json> {
         // Taking empties the slot, so a second call answers "" until another topic has been
         // captured.
         return json(take_context_topic(state_of(ctx.app).context_topic));
       }},
  };
  // Data jobs and the Notes import.
  for (const auto& command : data_job_commands()) table.push_back(command);
  for (const auto& command : notes_import_commands()) table.push_back(command);
  return table;
}

// The table is built on the first call and kept for the rest of the run, so the returned reference
// stays valid. `system_source_env` is therefore called once, and the handlers keep the value it
// gave then.
const core::CommandTable& capture_commands() {
  static const core::CommandTable table = capture_commands_at(system_source_env());
  return table;
}

}  // namespace korvane::capture
