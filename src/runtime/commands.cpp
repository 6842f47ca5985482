/*
 * Binds command names to handlers that call the local runtime and turn its outcome into a JSON
 * reply. A handler reads its arguments first, then does its work, and answers with a JSON value or
 * an error. The search server handlers share the llama_servers slots kept in the app's state,
 * while the brain handlers start from a newly built LocalBrainSite or from system_discovery() on
 * each call, so nothing is carried between calls here.
 */
#include "runtime/commands.hpp"

#include "base/utf8.hpp"
#include "brain/engine_command.hpp"
#include "core/command_steps.hpp"
#include "runtime/brain_status.hpp"
#include "runtime/environment_check.hpp"
#include "runtime/libreoffice.hpp"
#include "settings/storage.hpp"
#include "runtime/local_brain.hpp"
#include "runtime/local_search.hpp"
#include "runtime/ollama.hpp"
#include "runtime/state.hpp"

namespace korvane::runtime {

using core::CommandContext;
using core::CommandResult;

namespace {

CommandResult local_search_status_command(CommandContext& ctx) {
  return local_search_status(state_of(ctx.app).llama_servers).to_json();
}

CommandResult stop_local_search_command(CommandContext& ctx) {
  stop_local_search(state_of(ctx.app).llama_servers);
  // JSON null tells the caller that the action succeeded and has nothing to report.
  return ordered_json(nullptr);
}

CommandResult start_local_search_command(CommandContext& ctx) {
  // Settings are loaded on each start instead of being kept here, so the call works from what
  // load_settings returns at that moment.
  if (auto started = start_local_search(state_of(ctx.app).llama_servers, settings::load_settings());
      !started) {
    return Error{started.error()};
  }
  return ordered_json(nullptr);
}

CommandResult install_local_search_command(CommandContext& ctx) {
  // Read before the installation begins: an argument that cannot be read ends the command with
  // nothing changed.
  KORVANE_TRY(with_reranker, ctx.args.boolean("withReranker"));
  if (auto installed =
          install_local_search(ctx.app.shell, state_of(ctx.app).llama_servers, *with_reranker);
      !installed) {
    return Error{installed.error()};
  }
  return ordered_json(nullptr);
}

CommandResult ollama_status_command(CommandContext& ctx) {
  KORVANE_TRY(model, ctx.args.string("model"));
  return ollama_status(*model).to_json();
}

CommandResult ollama_pull_model_command(CommandContext& ctx) {
  KORVANE_TRY(model, ctx.args.string("model"));
  return core::reply(ollama_pull_model(*model));
}

}  // namespace

const core::CommandTable& runtime_commands() {
  // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so
  // callers may hold on to the reference.
  static const core::CommandTable table = {
      {"install_libreoffice",
       [](CommandContext&) -> CommandResult {
         KORVANE_TRY(installed, install_libreoffice());
         return ordered_json(*installed);
       }},
      {"create_example_document",
       [](CommandContext&) -> CommandResult {
         KORVANE_TRY(written, create_example_document());
         // A path on Linux can hold any bytes but JSON text must be UTF-8, so undecodable bytes
         // are replaced instead of breaking the reply.
         return ordered_json(utf8::decode_lossy(written->string()));
       }},
      {"check_environment",
       [](CommandContext&) -> CommandResult {
         return check_environment(system_discovery(), brain::engine_python_path()).to_json();
       }},
      {"local_brain_status",
       [](CommandContext&) -> CommandResult { return local_brain_status(system_discovery()).to_json(); }},
      {"embedding_plan",
       [](CommandContext&) -> CommandResult {
         // Settings go in as a function, which leaves it to embedding_plan whether and when they
         // are read.
         KORVANE_TRY(plan, embedding_plan(system_discovery(), [] { return settings::load_settings(); }));
         return plan->to_json();
       }},
      {"local_brain_doctor",
       [](CommandContext&) -> CommandResult {
         KORVANE_TRY(report, local_brain_doctor(LocalBrainSite{}));
         // *report is an lvalue, so without the move the whole document would be copied.
         return std::move(*report);
       }},
      {"set_reranker", [](CommandContext&) -> CommandResult { return core::reply(set_reranker(LocalBrainSite{})); }},
      {"set_synthesis_model",
       [](CommandContext&) -> CommandResult { return core::reply(set_synthesis_model(LocalBrainSite{})); }},
      {"install_local_brain",
       [](CommandContext& ctx) -> CommandResult {
         return core::reply(install_local_brain(ctx.app.shell, LocalBrainSite{}));
       }},
      {"update_local_brain",
       [](CommandContext&) -> CommandResult { return core::reply(update_local_brain(LocalBrainSite{})); }},
      {"set_embedding_model",
       [](CommandContext&) -> CommandResult { return core::reply(set_embedding_model(LocalBrainSite{})); }},
      {"local_search_status", local_search_status_command},
      {"stop_local_search", stop_local_search_command},
      {"start_local_search", start_local_search_command},
      {"install_local_search", install_local_search_command},
      {"ollama_status", ollama_status_command},
      {"ollama_pull_model", ollama_pull_model_command},
  };
  return table;
}

}  // namespace korvane::runtime
