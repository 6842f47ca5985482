#include "runtime/commands.hpp"

#include "base/utf8.hpp"
#include "brain/engine_command.hpp"
#include "runtime/brain_status.hpp"
#include "runtime/environment_check.hpp"
#include "runtime/libreoffice.hpp"
#include "settings/storage.hpp"
#include "runtime/local_brain.hpp"

namespace korvane::runtime {

using core::CommandContext;
using core::CommandResult;

namespace {

CommandResult text_answer(Result<std::string> text) {
  if (!text) return Error{text.error()};
  return ordered_json(*text);
}

}  // namespace

const core::CommandTable& runtime_commands() {
  static const core::CommandTable table = {
      {"install_libreoffice",
       [](CommandContext&) -> CommandResult {
         auto installed = install_libreoffice();
         if (!installed) return Error{installed.error()};
         return ordered_json(*installed);
       }},
      {"create_example_document",
       [](CommandContext&) -> CommandResult {
         auto written = create_example_document();
         if (!written) return Error{written.error()};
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
         auto plan = embedding_plan(system_discovery(), [] { return settings::load_settings(); });
         if (!plan) return Error{plan.error()};
         return plan->to_json();
       }},
      {"local_brain_doctor",
       [](CommandContext&) -> CommandResult {
         auto report = local_brain_doctor(LocalBrainSite{});
         if (!report) return Error{report.error()};
         return ordered_json(*report);
       }},
      {"set_reranker", [](CommandContext&) -> CommandResult { return text_answer(set_reranker(LocalBrainSite{})); }},
      {"set_synthesis_model",
       [](CommandContext&) -> CommandResult { return text_answer(set_synthesis_model(LocalBrainSite{})); }},
      {"install_local_brain",
       [](CommandContext& ctx) -> CommandResult {
         return text_answer(install_local_brain(ctx.app.shell, LocalBrainSite{}));
       }},
      {"update_local_brain",
       [](CommandContext&) -> CommandResult { return text_answer(update_local_brain(LocalBrainSite{})); }},
      {"set_embedding_model",
       [](CommandContext&) -> CommandResult { return text_answer(set_embedding_model(LocalBrainSite{})); }},
  };
  return table;
}

}  // namespace korvane::runtime
