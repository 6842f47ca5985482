/*
 * Binds command names to handlers that read their arguments from the context, call the matching
 * insights function and turn its result into JSON. Argument and operation failures come back as
 * the command's error, while handlers with nothing to report answer null. The handlers keep no
 * state of their own between calls.
 */
#include "insights/commands.hpp"

#include "core/command_steps.hpp"
#include "core/task.hpp"
#include "insights/aha.hpp"
#include "insights/digest.hpp"
#include "insights/dream.hpp"
#include "insights/followups.hpp"
#include "insights/report_records.hpp"
#include "insights/report_scheduler.hpp"

namespace korvane::insights {

using core::CommandContext;
using core::CommandResult;

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. C++ makes that first initialisation happen once even when threads race for it.
const core::CommandTable& insights_commands() {
  static const core::CommandTable table = {
      {"report_delivery_status",
       [](CommandContext&) -> CommandResult { return report_delivery_status(); }},
      {"followups_list", [](CommandContext&) -> CommandResult { return followups_list(); }},
      {"followup_done",
       [](CommandContext& ctx) -> CommandResult {
         KORVANE_TRY(id, ctx.args.string("id"));
         if (auto done = mark_followup_done(*id); !done) return Error{done.error()};
         return ordered_json(nullptr);
       }},
      {"run_digest_now",
       [](CommandContext& ctx) -> CommandResult {
         return ordered_json(run_digest_now(ctx.app.shell));
       }},
      {"export_digest_markdown",
       [](CommandContext&) -> CommandResult {
         KORVANE_TRY(path, export_digest_markdown());
         return ordered_json(*path);
       }},
      {"digest_status", [](CommandContext&) -> CommandResult { return digest_status(); }},
      {"run_report_now",
       [](CommandContext& ctx) -> CommandResult {
         ReportRequest request;
         // One string reader serves all seven fields, writing straight into request; the JSON name
         // webhookUrl lands in webhook_url.
         KORVANE_TRY(read, core::read_fields(ctx.args, &core::ArgReader::string,
                                             {{"profile", &request.profile}, {"id", &request.id},
                                              {"label", &request.label}, {"question", &request.question},
                                              {"webhookUrl", &request.webhook_url}, {"kind", &request.kind},
                                              {"frequency", &request.frequency}}));
         KORVANE_TRY(result, run_report_now(request));
         return report_run_result_json(*result);
       }},
      {"aha_status", [](CommandContext&) -> CommandResult { return aha_status(); }},
      {"aha_dismiss",
       [](CommandContext&) -> CommandResult {
         // The write's result is dropped inside, so the null answer does not confirm that the
         // marker exists.
         aha_dismiss();
         return ordered_json(nullptr);
       }},
      {"aha_questions",
       [](CommandContext& ctx) -> CommandResult {
         KORVANE_TRY(profile, ctx.args.string("profile"));
         // The engine run blocks without a time limit, so it goes through run_task. The lambda
         // borrows profile from this handler's frame, which must outlive the task.
         KORVANE_TRY(answer, core::run_task("aha_questions", "", [&] { return aha_questions(*profile); }));
         return ordered_json(*answer);
       }},
      {"run_dream",
       [](CommandContext& ctx) -> CommandResult {
         KORVANE_TRY(dry_run, ctx.args.boolean("dryRun"));
         // Takes a default DreamSite, as dream_status does; change both together.
         KORVANE_TRY(text, run_dream(DreamSite{}, *dry_run));
         return ordered_json(*text);
       }},
      {"dream_status", [](CommandContext&) -> CommandResult { return dream_status(DreamSite{}); }},
  };
  return table;
}

}  // namespace korvane::insights
