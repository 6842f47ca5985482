#pragma once
/// Changes to a knowledge base: the engine runs once with one write flag and reads the change as
/// a JSON document on its standard input.
///
/// The payload is written while both outputs are drained, so neither side can stall the other.
/// A payload that does not reach the engine whole is the failure (`os_error_text` of EPIPE),
/// whatever the engine's exit: it cannot have made the change asked for. A non-zero exit is a
/// failure: the "error" text of a JSON object on standard error, else the trimmed standard error
/// (300 characters), else the same read of standard output, else how the engine ended
/// (`failed_run_message`). Exit code 0 needs one JSON value on standard
/// output. Writes cannot be cancelled and have no time limit; any number may run at once. Blocks
/// the calling thread; safe from any thread.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brain/engine_command.hpp"
#include "platform/process.hpp"
#include "settings/engine_env.hpp"

namespace korvane::brain {

/// Runs the engine with `flag` for `profile`, `payload` on its standard input.
Result<json> run_engine_write(const std::string& profile, const std::string& flag,
                              std::string_view payload);

/// What a finished write run means.
Result<json> engine_write_outcome(const platform::RunOutput& output);

/// The error text of a failed run from its standard error (lossy UTF-8): the "error" string of
/// a JSON object that is the whole trimmed text, else the trimmed text cut to 300 characters.
std::string engine_error_text(std::string_view err);

/// "unerwartete Engine-Ausgabe: " and the JSON reader's description.
std::string unexpected_engine_output(std::string_view reader_error);

/// The compact text of a value with every object's keys in ascending byte order, as the engine
/// reads it (no spaces, no final line break, UTF-8 unescaped).
std::string write_payload_text(const json& value);

}  // namespace korvane::brain
