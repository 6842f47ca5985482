#include "runtime/commands.hpp"

#include "runtime/local_search.hpp"
#include "runtime/ollama.hpp"
#include "runtime/state.hpp"
#include "settings/storage.hpp"

namespace korvane::runtime {
namespace {

using core::CommandContext;
using core::CommandResult;

CommandResult local_search_status_command(CommandContext& ctx) {
  return local_search_status(state_of(ctx.app).llama_servers).to_json();
}

CommandResult stop_local_search_command(CommandContext& ctx) {
  stop_local_search(state_of(ctx.app).llama_servers);
  return ordered_json(nullptr);
}

CommandResult start_local_search_command(CommandContext& ctx) {
  if (auto started = start_local_search(state_of(ctx.app).llama_servers, settings::load_settings());
      !started) {
    return Error{started.error()};
  }
  return ordered_json(nullptr);
}

CommandResult install_local_search_command(CommandContext& ctx) {
  auto with_reranker = ctx.args.boolean("withReranker");
  if (!with_reranker) return Error{with_reranker.error()};
  if (auto installed =
          install_local_search(ctx.app.shell, state_of(ctx.app).llama_servers, *with_reranker);
      !installed) {
    return Error{installed.error()};
  }
  return ordered_json(nullptr);
}

CommandResult ollama_status_command(CommandContext& ctx) {
  auto model = ctx.args.string("model");
  if (!model) return Error{model.error()};
  return ollama_status(*model).to_json();
}

}  // namespace

const core::CommandTable& runtime_commands() {
  static const core::CommandTable table = {
      {"local_search_status", local_search_status_command},
      {"stop_local_search", stop_local_search_command},
      {"start_local_search", start_local_search_command},
      {"install_local_search", install_local_search_command},
      {"ollama_status", ollama_status_command},
  };
  return table;
}

}  // namespace korvane::runtime
