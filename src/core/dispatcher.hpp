#pragma once
/// The program's side of the IPC channel: matches a command name, reads its arguments and runs
/// its handler.
///
/// Commands come in tables, one per subsystem (`const CommandTable& <subsystem>_commands()` in
/// `<subsystem>/commands.cpp`); the list in app/command_tables.cpp names them, so adding a
/// subsystem is one line there. A name in two tables is a programming error. Names compare byte
/// for byte. The dispatcher serves no command of its own.
///
/// `dispatch` runs the handler on the calling thread: the bridge calls it on a worker of its pool,
/// never on the main thread, so a handler may wait for a child process. Handlers reach windows
/// through `Shell::post`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/args.hpp"
#include "core/handle.hpp"

namespace korvane::core {

/// One call as the bridge hands it over.
struct Call {
  std::string name;
  json args;           ///< normally an object; anything else means every key is missing
  std::string window;  ///< label of the calling window
  /// Keys that the arguments' text gave twice, as paths from `args` (see `ArgReader`).
  std::vector<JsonKeyPath> repeated_keys = {};
};

/// JSON text made beforehand and kept between calls (a long list), shared rather than copied.
using SharedJsonText = std::shared_ptr<const std::string>;

struct CommandContext {
  AppHandle& app;
  const ArgReader& args;
  std::string_view window;
  /// Where the caller takes a result given as JSON text (the bridge), or null.
  SharedJsonText* text_result = nullptr;
};

/// A handler reads its arguments through `ctx.args` in the order of its row (the first failure is
/// the answer) and returns the result or the error text for the page. Results keep the member
/// order they were built in: records in declared order, free-form values sorted.
using CommandResult = Result<ordered_json>;
using CommandHandler = std::function<CommandResult(CommandContext& ctx)>;

/// The result of a handler whose answer is JSON text made beforehand: handed to a caller that
/// takes text as it is (the result's value is then null and stands for nothing), to any other as
/// the value `serialized_json` makes of a copy.
CommandResult text_result(CommandContext& ctx, SharedJsonText text);

struct Command {
  std::string name;
  CommandHandler handler;
};
using CommandTable = std::vector<Command>;

class Dispatcher {
 public:
  explicit Dispatcher(std::vector<const CommandTable*> tables);

  /// The answer to `call`, or nothing when the name is unknown (the bridge then answers
  /// "Command {name} not found"). With `text`, a result given as JSON text lands there instead
  /// (see `text_result`). Safe from any thread.
  std::optional<CommandResult> dispatch(AppHandle& app, const Call& call, SharedJsonText* text = nullptr) const;

  bool knows(std::string_view name) const;

 private:
  void add(const Command& command);

  std::unordered_map<std::string, const Command*> by_name_;
};

}  // namespace korvane::core
