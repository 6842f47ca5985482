#include "capture/commands.hpp"

#include "capture/data_jobs.hpp"
#include "capture/history.hpp"
#include "capture/mcp_activity.hpp"
#include "capture/notes_import.hpp"
#include "capture/retry.hpp"
#include "capture/sources.hpp"

namespace korvane::capture {

const app::CommandTable& capture_commands() {
  static const app::CommandTable table = [] {
    app::CommandTable table = {
      {"retry_push",
       [](app::CommandContext& ctx) -> Result<json> {
         auto id = ctx.args.u64("id");
         if (!id) return Error{id.error()};
         auto session = retry_push(ctx.app, *id);
         if (!session) return Error{session.error()};
         return json(*session);
       }},
      {"get_history", [](app::CommandContext&) -> Result<json> { return read_history(); }},
      {"get_history_entry",
       [](app::CommandContext& ctx) -> Result<json> {
         auto id = ctx.args.u64("id");
         if (!id) return Error{id.error()};
         return read_history_entry(*id).value_or(json(nullptr));
       }},
      {"delete_history_entry",
       [](app::CommandContext& ctx) -> Result<json> {
         auto id = ctx.args.u64("id");
         if (!id) return Error{id.error()};
         if (auto deleted = mark_history_deleted(*id); !deleted) return Error{deleted.error()};
         return json(nullptr);
       }},
      {"get_mcp_activity", [](app::CommandContext&) -> Result<json> { return read_mcp_activity(); }},
    };
    for (auto& command : capture_source_commands(system_source_env())) table.push_back(command);
    for (auto& command : data_job_commands()) table.push_back(command);
    for (auto& command : notes_import_commands()) table.push_back(command);
    return table;
  }();
  return table;
}

}  // namespace korvane::capture
