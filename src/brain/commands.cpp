/*
 * Turns the interface's brain commands into engine runs: each table row pairs a command name with
 * a handler that reads its arguments and builds a flag list or JSON payload for the read, write or
 * question path. Reads go through run_engine_read, which starts the child, collects both streams
 * and lets an OutputRule decide what they mean. Questions to one profile use the think slot of the
 * shared state, the two "_all" commands use the federated slot, and the cancel command is given
 * both. Export rows pass their texts on to the export functions.
 */
#include "brain/commands.hpp"

#include <optional>

#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "brain/engine_write.hpp"
#include "brain/exports.hpp"
#include "brain/state.hpp"
#include "core/command_steps.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"

namespace korvane::brain {
namespace {

using core::CommandContext;
using core::CommandResult;
using core::CommandTable;

// A read with a profile and at most one text value after the flag.
core::CommandHandler read_command(const char* flag, const char* value_key, OutputRule rule) {
  // The closure keeps the bare pointers, not copies of the text, so flag and value_key must
  // outlive the command table; the string literals in the rows below do. The same holds for the
  // other handler factories here.
  return [flag, value_key, rule](CommandContext& ctx) -> Result<json> {
    KORVANE_TRY(profile, ctx.args.string("profile"));
    std::vector<std::string> args{flag};
    // A null value_key marks a command without a value: brain_trash runs with just --trash, while
    // brain_get_page with slug "a" runs with --get and a. The value is passed on even when it is
    // blank.
    if (value_key) {
      KORVANE_TRY(value, ctx.args.string(value_key));
      args.push_back(std::move(*value));
    }
    return run_engine_read(*profile, args, rule);
  };
}

// A local brain that was never installed is not reachable: said without starting an engine that
// would only fail, or that a stand-in would answer for.
Result<json> brain_stats(CommandContext& ctx) {
  KORVANE_TRY(profile, ctx.args.string("profile"));
  const auto settings = settings::load_settings();
  // Without a matching profile the pointer is null, the test is skipped and the engine run below
  // gives the answer. These settings serve the test alone; run_engine_read loads them again when
  // it starts the engine.
  if (const auto* brain = settings::select_gbrain_profile(settings, *profile);
      brain && settings::local_brain_missing(*brain)) {
    return json{{"installed", false}, {"online", false}};
  }
  return run_engine_read(*profile, {"--brain-stats"}, OutputRule::Answer);
}

Result<json> list_pages(CommandContext& ctx) {
  KORVANE_TRY(values, core::read_strings(ctx.args, {"profile", "query"}));
  std::vector<std::string> args{"--list-pages"};
  // A query of "  abc " becomes the second argument abc; a blank one adds no argument, so the
  // engine sees --list-pages alone instead of an empty value.
  if (auto query = utf8::trim((*values)[1]); !query.empty()) args.push_back(std::move(query));
  return run_engine_read((*values)[0], args, OutputRule::Json);
}

Result<json> backfill_titles(CommandContext& ctx) {
  KORVANE_TRY(profile, ctx.args.string("profile"));
  KORVANE_TRY(dry_run, ctx.args.boolean("dryRun"));
  std::vector<std::string> args{"--backfill-titles"};
  if (*dry_run) args.push_back("--dry-run");
  // Only the real run changes the brain, so only its exit code counts.
  return run_engine_read(*profile, args, *dry_run ? OutputRule::Answer : OutputRule::AnswerOnSuccess);
}

Result<json> quality_questions(CommandContext& ctx) {
  KORVANE_TRY(profile, ctx.args.string("profile"));
  KORVANE_TRY(count, ctx.args.u32("count"));
  return run_engine_read(*profile, {"--quality-boost", std::to_string(*count)}, OutputRule::Json);
}

core::CommandHandler single_question(const char* flag, const char* value_key) {
  return [flag, value_key](CommandContext& ctx) -> Result<json> {
    // The strings come back in the order of the keys, index 0 the profile and index 1 the value,
    // so reordering the keys means changing the indexes too.
    KORVANE_TRY(values, core::read_strings(ctx.args, {"profile", value_key}));
    KORVANE_TRY(answer, run_think_query(state_of(ctx.app).think, program_question_engines(), (*values)[0],
                                        {flag, (*values)[1]}));
    return json(std::move(*answer));
  };
}

// A failure of the whole query becomes the command's error; otherwise each profile's answer
// becomes one array element, in the order given. No answers give an empty array, not null.
CommandResult answers_json(const Result<std::vector<ProfileAnswer>>& answers) {
  if (!answers) return Error{answers.error()};
  ordered_json list = ordered_json::array();
  for (const auto& answer : *answers) list.push_back(profile_answer_json(answer));
  return list;
}

CommandResult think_all(CommandContext& ctx) {
  KORVANE_TRY(question, ctx.args.string("question"));
  const auto engines = program_question_engines();
  // Counted before the busy test: a refused question counts too.
  engines.record_usage("fragen");
  return answers_json(run_federated_query(state_of(ctx.app).federated, engines, {"--think", *question}));
}

CommandResult list_pages_all(CommandContext& ctx) {
  KORVANE_TRY(query, ctx.args.string("query"));
  std::vector<std::string> args{"--list-pages"};
  if (auto trimmed = utf8::trim(*query); !trimmed.empty()) args.push_back(std::move(trimmed));
  // Shares the federated slot with think_all, so listing pages and asking a question across
  // profiles meet in the same state.
  return answers_json(run_federated_query(state_of(ctx.app).federated, program_question_engines(), args));
}

// A write whose payload is an object of text arguments, keyed as the arguments are.
core::CommandHandler text_write(const char* flag, const char* first, const char* second) {
  return [flag, first, second](CommandContext& ctx) -> Result<json> {
    KORVANE_TRY(values, core::read_strings(ctx.args, {"profile", first, second}));
    // The argument names double as the payload's keys: --add-tag with slug "a" and tag "b" yields
    // {"slug":"a","tag":"b"}. Renaming an argument in the table therefore also changes what the
    // engine receives.
    const json payload = {{first, (*values)[1]}, {second, (*values)[2]}};
    return run_engine_write((*values)[0], flag, write_payload_text(payload));
  };
}

Result<json> revert_version(CommandContext& ctx) {
  KORVANE_TRY(values, core::read_strings(ctx.args, {"profile", "slug"}));
  KORVANE_TRY(version, ctx.args.i64("versionId"));
  // Here the key differs from the argument: versionId comes in, version_id goes out, as a number
  // rather than text.
  const json payload = {{"slug", (*values)[1]}, {"version_id", *version}};
  return run_engine_write((*values)[0], "--revert-version", write_payload_text(payload));
}

Result<json> forget_fact(CommandContext& ctx) {
  KORVANE_TRY(profile, ctx.args.string("profile"));
  KORVANE_TRY(id, ctx.args.i64("id"));
  return run_engine_write(*profile, "--forget-fact", write_payload_text(json{{"id", *id}}));
}

// A write that hands the interface's value to the engine as it came.
core::CommandHandler passed_write(const char* flag, const char* key) {
  return [flag, key](CommandContext& ctx) -> Result<json> {
    KORVANE_TRY(profile, ctx.args.string("profile"));
    // Read as a JSON value of whatever kind, with no check of its shape here. The key only finds
    // the argument; it does not wrap the value in the payload.
    KORVANE_TRY(value, ctx.args.value(key));
    return run_engine_write(*profile, flag, write_payload_text(*value));
  };
}

}  // namespace

Result<json> apply_output_rule(const platform::RunOutput& output, OutputRule rule) {
  const bool exit_zero = output.status.success();
  switch (rule) {
    case OutputRule::Json:
      return parse_engine_output(output.out, output.err, output.status);
    case OutputRule::Answer:
      return parse_engine_answer(output.out, output.err, output.status);
    case OutputRule::Text:
      if (!exit_zero) return fail(failed_run_message(output));
      // Decoding comes before trimming because trim expects valid UTF-8, and the JSON string must
      // be valid too. Blank output with exit code 0 gives an empty string, not an error.
      return json(utf8::trim(utf8::decode_lossy(output.out)));
    case OutputRule::JsonOnSuccess:
    case OutputRule::AnswerOnSuccess:
      if (!exit_zero) return fail(failed_run_message(output));
      return rule == OutputRule::JsonOnSuccess
                 ? parse_engine_output(output.out, output.err, output.status)
                 : parse_engine_answer(output.out, output.err, output.status);
  }
  // Every enumerator returns inside the switch, so only a value outside the enum gets here; a new
  // rule needs its own case above.
  return fail("unbekannte Regel");
}

Result<json> run_engine_read(const std::string& profile, const std::vector<std::string>& args,
                             OutputRule rule) {
  KORVANE_TRY(child, spawn_engine(profile, args));
  // Output past the size limit fails here, before a rule is applied, so even the rules that ignore
  // the exit code cannot parse a cut answer.
  KORVANE_TRY(output, collect_engine_output(*child));
  return apply_output_rule(*output, rule);
}

QuestionEngines program_question_engines() {
  // The lambda captures nothing and spawn_engine loads the settings at every call, so a long-lived
  // QuestionEngines still sees changed settings.
  return {[](const std::string& profile, const std::vector<std::string>& args) {
            return spawn_engine(profile, args);
          },
          record_usage_in_background};
}

const CommandTable& brain_commands() {
  // Built on the first call and kept until the program ends; the language makes that first build
  // thread-safe, and the returned reference stays valid.
  static const CommandTable table = {
      // Pages.
      {"brain_list_pages", list_pages},
      {"brain_get_page", read_command("--get", "slug", OutputRule::Text)},
      {"brain_delete_page", read_command("--delete-page", "slug", OutputRule::Text)},
      {"brain_versions", read_command("--versions", "slug", OutputRule::Json)},
      {"brain_trash", read_command("--trash", nullptr, OutputRule::Json)},
      {"brain_restore_page", read_command("--restore-page", "slug", OutputRule::JsonOnSuccess)},
      {"brain_stats", brain_stats},
      {"brain_schema", read_command("--schema-info", nullptr, OutputRule::Answer)},
      {"backfill_titles", backfill_titles},
      // Insights.
      {"brain_facts", read_command("--facts", "slug", OutputRule::Json)},
      {"brain_relations", read_command("--relations", "slug", OutputRule::Json)},
      {"brain_trajectory", read_command("--trajectory", "slug", OutputRule::Json)},
      {"brain_experts", read_command("--experts", "topic", OutputRule::Json)},
      {"brain_on_this_day", read_command("--on-this-day", nullptr, OutputRule::Json)},
      {"brain_anomalies", read_command("--anomalies", nullptr, OutputRule::Json)},
      {"brain_contradictions", read_command("--contradictions", nullptr, OutputRule::Json)},
      {"brain_quality_questions", quality_questions},
      // Questions.
      {"brain_think", single_question("--think", "question")},
      {"brain_dossier", single_question("--dossier", "name")},
      {"brain_think_cancel",
       [](CommandContext& ctx) -> Result<json> {
         brain_think_cancel(state_of(ctx.app).think, state_of(ctx.app).federated);
         return json(nullptr);
       }},
      {"brain_think_all", think_all},
      {"brain_list_pages_all", list_pages_all},
      // Exports.
      {"export_answer_markdown",
       [](CommandContext& ctx) -> CommandResult {
         KORVANE_TRY(content, ctx.args.string("content"));
         return core::reply(export_answer_markdown(*content));
       }},
      {"export_draft_markdown",
       [](CommandContext& ctx) -> CommandResult {
         KORVANE_TRY(values, core::read_strings(ctx.args, {"label", "content"}));
         return core::reply(export_draft_markdown((*values)[0], (*values)[1]));
       }},
      {"export_draft_docx",
       [](CommandContext& ctx) -> CommandResult {
         KORVANE_TRY(values, core::read_strings(ctx.args, {"label", "html"}));
         return core::reply(export_draft_docx((*values)[0], (*values)[1]));
       }},
      // Writes.
      {"brain_add_tag", text_write("--add-tag", "slug", "tag")},
      {"brain_remove_tag", text_write("--remove-tag", "slug", "tag")},
      {"brain_add_link", text_write("--add-link", "from", "to")},
      {"brain_remove_link", text_write("--remove-link", "from", "to")},
      {"brain_merge_pages", text_write("--merge-pages", "source", "target")},
      {"brain_revert_version", revert_version},
      {"brain_forget_fact", forget_fact},
      {"brain_update_page", passed_write("--update-page", "payload")},
      {"brain_quality_save", passed_write("--quality-save", "items")},
  };
  return table;
}

}  // namespace korvane::brain
