/*
 * Starts engine runs, collects their streams and turns the result into JSON or an error text. A
 * start goes from EngineStart through engine_command_of to the spawn; collected output goes
 * through whole_engine_output, which refuses oversized results before a parser sees them. The
 * parsers judge the text alone, while failed_run_message serves callers that have already found a
 * failed exit. The code keeps no state of its own, and spawn_engine loads the settings anew for
 * each start.
 */
#include "brain/engine_run.hpp"

#include "base/utf8.hpp"
#include "settings/storage.hpp"

namespace korvane::brain {
namespace {

// The text an unreadable answer is reported with: the output, or standard error when the
// output is blank, or how the engine ended when both are; trimmed, not yet cut.
std::string failure_text(const std::string& trimmed_out, std::string_view err,
                         const platform::ExitStatus& status) {
  if (!trimmed_out.empty()) return trimmed_out;
  return or_silent_failure(utf8::trim(utf8::decode_lossy(err)), status);
}

Result<json> parse_or(std::string_view out, std::string_view err, const platform::ExitStatus& status,
                      std::string_view prefix) {
  const std::string text = utf8::trim(utf8::decode_lossy(out));
  if (auto value = parse_json(text); value.ok()) return std::move(value).value();
  // The prefix counts towards the limit: "Unerwartete Antwort: " takes 21 of the 300 characters,
  // leaving 279 for the engine's text. Cutting by characters keeps a multi-byte letter whole.
  return fail(utf8::cut_chars(std::string(prefix) + failure_text(text, err, status), kEngineErrorChars));
}

}  // namespace

platform::Command engine_command_of(const EngineStart& start) {
  platform::Command command = engine_command_for(start.args, start.where);
  if (start.own_environment) {
    // Replacing the whole environment discards the variables engine_command_for has set and its
    // removals as well, so PATH has to be set after this line, not before.
    command.env = platform::Environment::inherit();
    command.env.set("PATH", start.where.env("PATH").value_or(""));
    command.cwd.reset();
  }
  command.in = start.in;
  command.out = start.out;
  command.err = start.err;
  // Applied last so that the run's own pairs win, even over the PATH just set.
  command.env.set_all(start.env);
  return command;
}

Result<platform::Child> start_engine(const EngineStart& start) {
  auto child = platform::spawn(engine_command_of(start));
  if (!child) return fail(start.start_error + child.error());
  return child;
}

Result<platform::RunOutput> run_engine(const EngineStart& start,
                                       std::optional<std::string_view> input) {
  auto child = start_engine(start);
  if (!child) return Error{child.error()};
  return collect_engine_output(*child, input);
}

Result<platform::RunOutput> collect_engine_output(platform::Child& child,
                                                  std::optional<std::string_view> input,
                                                  std::optional<platform::Deadline> deadline) {
  return whole_engine_output(child.communicate(input, deadline));
}

Result<platform::RunOutput> whole_engine_output(platform::RunOutput output) {
  if (output.overflow) return fail(kEngineOutputTooLarge);
  return output;
}

Result<platform::Child> spawn_engine(std::string_view profile, const std::vector<std::string>& args) {
  return spawn_engine_with(settings::load_settings(), profile, args);
}

Result<platform::Child> spawn_engine_with(const settings::Settings& settings,
                                          std::string_view profile,
                                          const std::vector<std::string>& args,
                                          const EngineLocation& where) {
  return start_engine({.args = args,
                       .env = settings::engine_env_for_profile(settings, profile),
                       .start_error = kPythonStartFailed,
                       .where = where});
}

std::string or_silent_failure(std::string text, const platform::ExitStatus& status) {
  return text.empty() ? silent_engine_failure(status) : text;
}

std::string cut_engine_text(std::string_view text) {
  return utf8::cut_chars(utf8::trim(utf8::decode_lossy(text)), kEngineErrorChars);
}

std::string failed_run_message(const platform::RunOutput& output,
                               std::string (*rule)(std::string_view text)) {
  // Standard error goes first. If it holds only blanks and standard output says "Seite nicht
  // gefunden", the default rule gives an empty text for the first, and the second becomes the
  // message.
  for (const std::string* stream : {&output.err, &output.out}) {
    if (std::string text = rule(utf8::decode_lossy(*stream)); !text.empty()) return text;
  }
  return silent_engine_failure(output.status);
}

std::string silent_engine_failure(const platform::ExitStatus& status) {
  const std::string text = "Engine ohne Ausgabe beendet";
  // An exit code is preferred to a signal, and with neither the plain sentence remains, so the
  // text is never empty.
  if (status.code) return text + " (Exit-Code " + std::to_string(*status.code) + ")";
  if (status.signal) return text + " (Signal " + std::to_string(*status.signal) + ")";
  return text;
}

Result<json> parse_engine_output(std::string_view out, std::string_view err,
                                 const platform::ExitStatus& status) {
  return parse_or(out, err, status, "");
}

Result<json> parse_engine_answer(std::string_view out, std::string_view err,
                                 const platform::ExitStatus& status) {
  return parse_or(out, err, status, "Unerwartete Antwort: ");
}

}  // namespace korvane::brain
