#include "insights/commands.hpp"

#include "insights/digest.hpp"
#include "insights/followups.hpp"
#include "insights/report_records.hpp"

namespace korvane::insights {

using core::CommandContext;
using core::CommandResult;

const core::CommandTable& insights_commands() {
  static const core::CommandTable table = {
      {"report_delivery_status",
       [](CommandContext&) -> CommandResult { return report_delivery_status(); }},
      {"followups_list", [](CommandContext&) -> CommandResult { return followups_list(); }},
      {"followup_done",
       [](CommandContext& ctx) -> CommandResult {
         auto id = ctx.args.string("id");
         if (!id) return Error{id.error()};
         if (auto done = mark_followup_done(*id); !done) return Error{done.error()};
         return ordered_json(nullptr);
       }},
      {"run_digest_now",
       [](CommandContext& ctx) -> CommandResult {
         return ordered_json(run_digest_now(ctx.app.shell));
       }},
      {"export_digest_markdown",
       [](CommandContext&) -> CommandResult {
         auto path = export_digest_markdown();
         if (!path) return Error{path.error()};
         return ordered_json(*path);
       }},
      {"digest_status", [](CommandContext&) -> CommandResult { return digest_status(); }},
  };
  return table;
}

}  // namespace korvane::insights
