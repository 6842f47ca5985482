/*
 * Runs the engine once with a single flag, feeds it the payload on standard input and turns the
 * finished run into JSON or an error text. The settings are loaded on each call, so the
 * environment follows the profile as stored at that moment. A run is judged in a fixed order:
 * undelivered input, then exit status, then the parsed output.
 */
#include "brain/engine_write.hpp"

#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "settings/storage.hpp"

namespace korvane::brain {

Result<json> run_engine_write(const std::string& profile, const std::string& flag,
                              std::string_view payload) {
  const auto settings = settings::load_settings();
  EngineStart start;
  start.args = {flag};
  start.env = settings::engine_env_for_profile(settings, profile);
  start.in = platform::Stdio::Pipe;
  auto output = run_engine(start, payload);
  if (!output) return Error{output.error()};
  return engine_write_outcome(*output);
}

Result<json> engine_write_outcome(const platform::RunOutput& output) {
  // A payload that did not reach the engine whole: whatever it did, it did not do this write.
  if (!output.input_error.empty()) return fail(output.input_error);
  if (!output.status.success()) return fail(failed_run_message(output, engine_error_text));
  auto value = parse_json(utf8::trim(utf8::decode_lossy(output.out)));
  if (!value) return fail(unexpected_engine_output(value.error()));
  return std::move(value).value();
}

std::string engine_error_text(std::string_view err) {
  const std::string trimmed = utf8::trim(err);
  if (auto value = parse_json(trimmed); value && value->is_object()) {
    // An object whose "error" is absent or not a string, such as {"error": 5}, falls through to
    // the trimmed raw text.
    if (auto it = value->find("error"); it != value->end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return utf8::cut_chars(trimmed, kEngineErrorChars);
}

std::string unexpected_engine_output(std::string_view reader_error) {
  return "unerwartete Engine-Ausgabe: " + std::string(reader_error);
}

std::string write_payload_text(const json& value) { return dump_compact(value); }

}  // namespace korvane::brain
