/*
 * Sends a note to the engine in one run and keeps the type chosen for the next note. Opening the
 * window stores the type and taking it empties the slot; both hold the slot's lock while they
 * touch it.
 */
#include "app/quicknote.hpp"

#include "app/windows.hpp"
#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "settings/engine_env.hpp"

namespace korvane::app {
Result<std::string> quick_note(const std::string& text, const std::optional<std::string>& note_type,
                               const std::function<settings::Settings()>& load_settings,
                               const brain::EngineLocation& where) {
  if (utf8::trim(text).empty()) return fail("Leere Notiz");
  const settings::Settings settings = load_settings();

  std::vector<std::string> args = {"--push-text"};
  if (note_type && *note_type != "note") {
    args.push_back("--type");
    args.push_back(*note_type);
  }
  // The note goes as typed, untrimmed.
  auto ran = brain::run_engine(
      {.args = args,
       .env = settings::engine_env_for_profile(settings, settings.default_gbrain),
       .in = platform::Stdio::Pipe,
       .start_error = brain::kEngineStartFailed,
       .where = where},
      text);
  if (!ran) return fail(ran.error());
  const platform::RunOutput& output = *ran;
  // Checked before the exit status: a run that ended with success but reported an error while
  // taking the text still counts as failed.
  if (!output.input_error.empty()) return fail(output.input_error);
  if (output.status.success()) return utf8::trim(utf8::decode_lossy(output.out));
  return fail(brain::failed_run_message(output));
}

void open_quicknote_window(core::AppHandle app, std::optional<std::string> initial_type) {
  if (initial_type) {
    // The lock ends with this block, so it is not held while the window is brought up.
    std::lock_guard guard(app.state.quicknote_type.lock);
    app.state.quicknote_type.note_type = std::move(initial_type);
  }
  show_quicknote_window(app);
}

std::string quicknote_take_type(QuicknoteTypeSlot& slot) {
  std::lock_guard guard(slot.lock);
  // The exchange resets the slot in the same step, so a second take gives "" until a new type is
  // stored.
  return std::exchange(slot.note_type, std::nullopt).value_or(std::string());
}

}  // namespace korvane::app
