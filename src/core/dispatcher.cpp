/*
 * Indexes the commands of several tables by name once, then looks up each call and runs its
 * handler. The index holds pointers into the tables, so these must outlive the dispatcher and stay
 * unchanged.
 */
#include "core/dispatcher.hpp"

#include <cstdlib>
#include <exception>

#include "base/log.hpp"

namespace korvane::core {

Dispatcher::Dispatcher(std::vector<const CommandTable*> tables) {
  for (const CommandTable* table : tables) {
    for (const auto& command : *table) add(command);
  }
}

void Dispatcher::add(const Command& command) {
  // `emplace` keeps the first entry and reports the second, so a duplicate name stops the program
  // instead of silently losing a handler.
  if (!by_name_.emplace(command.name, &command).second) {
    log_line("Dispatcher", "command registered twice", command.name);
    std::abort();
  }
}

bool Dispatcher::knows(std::string_view name) const {
  return by_name_.find(std::string(name)) != by_name_.end();
}

CommandResult text_result(CommandContext& ctx, SharedJsonText text) {
  if (!ctx.text_result) return serialized_json(*text);
  *ctx.text_result = std::move(text);
  return ordered_json(nullptr);
}

std::optional<CommandResult> Dispatcher::dispatch(AppHandle& app, const Call& call, SharedJsonText* text) const {
  const auto it = by_name_.find(call.name);
  if (it == by_name_.end()) return std::nullopt;
  // The reader and the context live on this stack frame; a handler must not keep references to
  // them after it returns.
  const ArgReader args(call.name, call.args, &call.repeated_keys);
  CommandContext ctx{app, args, call.window, text};
  try {
    return it->second->handler(ctx);
  } catch (const std::exception& e) {
    // A handler that throws has a fault; the page still gets one answer.
    log_line("dispatch", "command failed with an exception", call.name + ": " + e.what());
    return CommandResult(fail(e.what()));
  } catch (...) {
    // Whatever is thrown here is no `std::exception` and carries no readable message, hence the
    // fixed text.
    log_line("dispatch", "command failed with an exception", call.name);
    return CommandResult(fail("unexpected error"));
  }
}

}  // namespace korvane::core
