#pragma once
/// The quick note: a short text typed into the small quick-note window and handed straight to
/// the engine ("--push-text", the text on standard input), without preview or confirmation.
///
/// The window may be opened with a note type chosen in advance; the type waits in
/// `QuicknoteTypeSlot` until the next quick-note page takes it when it loads. "note" is the
/// engine's default type and never goes on the command line.
///
/// `quick_note` waits for the engine without a time limit, so it runs on a worker thread (as
/// every command does), never on the GUI thread. The text is written while the engine's output is
/// read, so a long note cannot block against a talkative engine.

#include <functional>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "base/result.hpp"
#include "brain/engine_command.hpp"
#include "core/handle.hpp"
#include "settings/settings.hpp"
#include "settings/storage.hpp"

namespace korvane::app {

/// Runs the engine once for the note against the default knowledge base of the settings, which
/// `load_settings` reads once the text is known not to be blank. The engine's trimmed answer on
/// exit code 0; otherwise its trimmed standard error, else its standard output, cut to 300
/// characters, else how it ended (`brain::failed_run_message`).
/// "Leere Notiz" for a blank text, without starting anything; "Engine-Start fehlgeschlagen: "
/// and the system's text when the engine does not start; the system's text alone when the engine
/// stops taking the text.
Result<std::string> quick_note(
    const std::string& text, const std::optional<std::string>& note_type,
    const std::function<settings::Settings()>& load_settings = [] { return settings::load_settings(); },
    const brain::EngineLocation& where = {});

/// A given type replaces the waiting one (none keeps it); then the window comes forward.
void open_quicknote_window(core::AppHandle app, std::optional<std::string> initial_type);

/// Takes the waiting type out of the slot: the type, or "" when none waits.
std::string quicknote_take_type(QuicknoteTypeSlot& slot);

}  // namespace korvane::app
