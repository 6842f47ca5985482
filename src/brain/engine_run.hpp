#pragma once
/// Engine runs against one knowledge base, and what their output means.
///
/// `start_engine` is the one road every engine run takes: the base command (engine_command.hpp)
/// with the script, the run's arguments, its streams and its environment pairs, which are set
/// after the base variables; a failed start answers the run's own text before the system's.
/// `run_engine` also feeds its input and collects both outputs until the end.
///
/// `spawn_engine` starts the engine for a knowledge-base profile with a flag and its values:
/// freshly loaded settings give the profile's environment, standard input is the null device,
/// both outputs are pipes. The caller owns the child: it waits for the end (on a worker, with no
/// time limit unless it kills the child) and collects both outputs, for instance with
/// `Child::communicate`, then hands them to a parser.
///
/// The parsers read standard output as one JSON value (lossy UTF-8, trimmed; the exit code plays
/// no part). Anything else becomes an error text of at most 300 characters: the trimmed standard
/// output, or standard error when the output is blank, or, when both are blank, how the engine
/// ended. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brain/engine_command.hpp"
#include "platform/process.hpp"
#include "settings/engine_env.hpp"
#include "settings/settings.hpp"

namespace korvane::brain {

/// The longest error text cut from engine output, in characters.
inline constexpr std::size_t kEngineErrorChars = 300;

/// The error of a run whose output passed `platform::kMaxCollectedBytes` (the engine was stopped).
inline constexpr const char* kEngineOutputTooLarge = "Engine-Ausgabe zu groß (mehr als 64 MiB)";

/// The two texts a failed engine start puts before the system's text (`EngineStart::start_error`).
inline constexpr const char* kPythonStartFailed = "python3 konnte nicht gestartet werden: ";
inline constexpr const char* kEngineStartFailed = "Engine-Start fehlgeschlagen: ";

/// What one engine run adds to the base command.
struct EngineStart {
  std::vector<std::string> args;  ///< after the script
  settings::EnvList env;          ///< set in order after the base variables
  platform::Stdio in = platform::Stdio::Null;
  platform::Stdio out = platform::Stdio::Pipe;
  platform::Stdio err = platform::Stdio::Pipe;
  /// Put before the system's text when the start fails.
  std::string start_error;
  EngineLocation where;
  /// The program's own environment and working folder, only PATH the engine's: none of the
  /// engine's base variables (the settings' connection tests run so).
  bool own_environment = false;
};

/// The command `start` runs.
platform::Command engine_command_of(const EngineStart& start);
/// Starts it. A failed start gives `start_error` and the system's text with its error number.
Result<platform::Child> start_engine(const EngineStart& start);
/// Starts it, writes `input` (when given; `in` should then be a pipe) while both outputs are
/// collected, and waits for the end (`collect_engine_output`).
Result<platform::RunOutput> run_engine(const EngineStart& start,
                                       std::optional<std::string_view> input = std::nullopt);

/// Every one-shot read of an engine's answer ends here: writes `input` (when given) while both
/// outputs are collected and waits for the end (or the deadline, see `Child::communicate`). An
/// output past `platform::kMaxCollectedBytes` fails with `kEngineOutputTooLarge`, however the
/// engine ended: a cut answer is never taken for a whole one.
Result<platform::RunOutput> collect_engine_output(platform::Child& child,
                                                  std::optional<std::string_view> input = std::nullopt,
                                                  std::optional<platform::Deadline> deadline = std::nullopt);
/// The same for output collected already (runs read side by side).
Result<platform::RunOutput> whole_engine_output(platform::RunOutput output);

/// Starts the engine for `profile` with `args`. A failed start gives
/// "python3 konnte nicht gestartet werden: " and the system's text with its error number.
Result<platform::Child> spawn_engine(std::string_view profile, const std::vector<std::string>& args);

/// The same with the settings and the engine's location given.
Result<platform::Child> spawn_engine_with(const settings::Settings& settings,
                                          std::string_view profile,
                                          const std::vector<std::string>& args,
                                          const EngineLocation& where = {});

/// The error of a failed run that said nothing on either stream, so that no failure reads empty:
/// "Engine ohne Ausgabe beendet (Exit-Code 1)", "… (Signal 9)".
std::string silent_engine_failure(const platform::ExitStatus& status);
/// `text`, or when it is empty how the engine ended (`silent_engine_failure`).
std::string or_silent_failure(std::string text, const platform::ExitStatus& status);

/// Standard error or output (lossy UTF-8), trimmed and cut to `kEngineErrorChars`.
std::string cut_engine_text(std::string_view text);
/// Why a run that did not end with 0 failed: `rule` applied to standard error; when that says
/// nothing, to standard output (an engine that reports its failure there, "Seite nicht gefunden"
/// or {"error": …}); only when both say nothing, how the engine ended. `rule` gets the stream
/// as lossy UTF-8.
std::string failed_run_message(const platform::RunOutput& output,
                               std::string (*rule)(std::string_view text) = cut_engine_text);

/// The output as one JSON value, or the cut error text.
Result<json> parse_engine_output(std::string_view out, std::string_view err,
                                 const platform::ExitStatus& status);

/// As `parse_engine_output`, with "Unerwartete Antwort: " before the error text (cut as a whole).
Result<json> parse_engine_answer(std::string_view out, std::string_view err,
                                 const platform::ExitStatus& status);

}  // namespace korvane::brain
