#pragma once
/// The program's side of the IPC channel: matches a command name, reads its arguments and runs
/// its handler.
///
/// Commands come in tables, one per subsystem (`const CommandTable& <subsystem>_commands()`); the
/// list in app/command_tables.cpp names them, so adding a subsystem is one line there. A name in
/// two tables is a programming error. Names compare byte for byte.
///
/// `dispatch` runs the handler on the calling thread: the bridge calls it on a worker of its pool,
/// never on the main thread, so a handler may wait for a child process. Handlers reach windows
/// through `Shell::post`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/args.hpp"
#include "app/handle.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::app {

/// One call as the bridge hands it over.
struct Call {
  std::string name;
  json args;           ///< normally an object; anything else means every key is missing
  std::string window;  ///< label of the calling window
};

struct CommandContext {
  AppHandle& app;
  const ArgReader& args;
  std::string_view window;
};

/// A handler reads its arguments through `ctx.args` in the order of its row (the first failure is
/// the answer) and returns the result or the error text for the page. Results keep the member
/// order they were built in: records in declared order, free-form values sorted.
using CommandResult = Result<ordered_json>;
using CommandHandler = std::function<CommandResult(CommandContext& ctx)>;

struct Command {
  std::string name;
  CommandHandler handler;
};
using CommandTable = std::vector<Command>;

/// The user's decision on a preview, as `confirm_decision` hands it on. Absent values were
/// missing or null in the call.
struct DecisionValues {
  std::string decision;
  std::optional<std::string> context;
  std::optional<std::string> content;
  std::optional<std::string> push_type;
  std::optional<std::string> entity_name;
  std::optional<bool> priority;
  std::optional<std::string> gbrain_profile;
};

/// The push pipeline as the dispatcher's push-session commands reach it.
class PushSessions {
 public:
  virtual ~PushSessions() = default;
  virtual Result<std::uint64_t> start(AppHandle& app, std::vector<std::string> files,
                                      bool automatic) = 0;
  virtual Status decide(AppHandle& app, std::uint64_t session, DecisionValues decision) = 0;
  /// `session` absent cancels every running session; an unknown id cancels nothing.
  virtual void cancel(AppHandle& app, std::optional<std::uint64_t> session) = 0;
};

class Dispatcher {
 public:
  /// `push` serves start_session, start_auto_session, confirm_decision and cancel_session; without
  /// it those names are unknown.
  explicit Dispatcher(std::vector<const CommandTable*> tables, PushSessions* push = nullptr);

  /// The answer to `call`, or nothing when the name is unknown (the bridge then answers
  /// "Command {name} not found"). Safe from any thread.
  std::optional<CommandResult> dispatch(AppHandle& app, const Call& call) const;

  bool knows(std::string_view name) const;

 private:
  void add(const Command& command);

  CommandTable own_;  ///< the commands the dispatcher runs itself
  std::unordered_map<std::string, const Command*> by_name_;
};

}  // namespace korvane::app
