/*
 * Maps command names to handlers and turns a call into one answer. The constructor registers the
 * built-in commands, then the rows of the tables handed in; after that `dispatch` looks up the
 * name, wraps the arguments in a context and runs the handler. The map holds pointers to rows, so
 * the tables, and the push sessions if given, have to outlive the dispatcher. An unknown name
 * yields no result, which lets a caller tell it from a command that failed.
 */
#include "app/dispatcher.hpp"

#include <cstdlib>
#include <exception>

#include "base/log.hpp"

namespace korvane::app {
namespace {

// Plain paths as strings; a file with an origin as {path, origin}, so the page can tell it apart.
Result<json> take_startup_files(CommandContext& ctx) {
  // A file "/a.pdf" without an origin and "/b.pdf" with the origin "x" come out as ["/a.pdf",
  // {"path": "/b.pdf", "origin": "x"}]; with no files the answer is [], not null.
  json out = json::array();
  for (auto& file : ctx.app.state.startup_files.take_all()) {
    if (file.origin.empty()) {
      out.push_back(std::move(file.path));
    } else {
      out.push_back(json{{"path", std::move(file.path)}, {"origin", std::move(file.origin)}});
    }
  }
  return out;
}

CommandTable push_commands(PushSessions& push) {
  // Makes both start handlers, which differ only in the flag. They refer to the caller's
  // `PushSessions`, not to this lambda, so they keep working after this function returns.
  const auto start = [&push](bool automatic) {
    return [&push, automatic](CommandContext& ctx) -> Result<json> {
      auto files = ctx.args.string_list("files");
      if (!files) return Error{files.error()};
      auto id = push.start(ctx.app, std::move(*files), automatic);
      if (!id) return Error{id.error()};
      return json(*id);
    };
  };
  return {
      {"start_session", start(false)},
      {"start_auto_session", start(true)},
      {"confirm_decision",
       [&push](CommandContext& ctx) -> Result<json> {
         const ArgReader& args = ctx.args;
         auto session = args.u64("session");
         if (!session) return Error{session.error()};
         DecisionValues values;
         auto decision = args.string("decision");
         if (!decision) return Error{decision.error()};
         values.decision = std::move(*decision);
         // Read in the order of the row: the first failing key is the answer.
         for (auto [key, slot] : {std::pair{"context", &values.context},
                                  std::pair{"content", &values.content},
                                  std::pair{"pushType", &values.push_type},
                                  std::pair{"entityName", &values.entity_name}}) {
           auto text = args.optional_string(key);
           if (!text) return Error{text.error()};
           *slot = std::move(*text);
         }
         auto priority = args.optional_boolean("priority");
         if (!priority) return Error{priority.error()};
         values.priority = *priority;
         auto profile = args.optional_string("gbrainProfile");
         if (!profile) return Error{profile.error()};
         values.gbrain_profile = std::move(*profile);
         // Reached only once all arguments have been read, so a malformed one is answered before
         // the session is touched.
         if (auto written = push.decide(ctx.app, *session, std::move(values)); !written) {
           return Error{written.error()};
         }
         return json(nullptr);
       }},
      {"cancel_session",
       [&push](CommandContext& ctx) -> Result<json> {
         auto session = ctx.args.optional_u64("session");
         if (!session) return Error{session.error()};
         push.cancel(ctx.app, *session);
         return json(nullptr);
       }},
  };
}

}  // namespace

Dispatcher::Dispatcher(std::vector<const CommandTable*> tables, PushSessions* push) {
  own_.push_back({"take_startup_files", take_startup_files});
  if (push) {
    for (auto& command : push_commands(*push)) own_.push_back(std::move(command));
  }
  // Runs after `own_` is filled: `add` stores the addresses of its elements, and a later
  // `push_back` could move them.
  for (const auto& command : own_) add(command);
  for (const CommandTable* table : tables) {
    for (const auto& command : *table) add(command);
  }
}

void Dispatcher::add(const Command& command) {
  // `emplace` keeps the first entry and reports the clash, so two commands with one name end the
  // program while the dispatcher is being built, instead of one silently hiding the other.
  if (!by_name_.emplace(command.name, &command).second) {
    log_line("Dispatcher", "command registered twice", command.name);
    std::abort();
  }
}

bool Dispatcher::knows(std::string_view name) const {
  return by_name_.find(std::string(name)) != by_name_.end();
}

std::optional<CommandResult> Dispatcher::dispatch(AppHandle& app, const Call& call) const {
  const auto it = by_name_.find(call.name);
  if (it == by_name_.end()) return std::nullopt;
  const ArgReader args(call.name, call.args);
  CommandContext ctx{app, args, call.window};
  try {
    return it->second->handler(ctx);
  } catch (const std::exception& e) {
    // A handler that throws has a fault; the page still gets one answer.
    log_line("dispatch", "command failed with an exception", call.name + ": " + e.what());
    return CommandResult(fail(e.what()));
  } catch (...) {
    // Something thrown that is not a `std::exception` offers no text to pass on, so the page gets
    // a fixed one.
    log_line("dispatch", "command failed with an exception", call.name);
    return CommandResult(fail("unexpected error"));
  }
}

}  // namespace korvane::app
