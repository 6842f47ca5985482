#pragma once
/// The five windows (labels in core/windows.hpp), their build options, the language of the
/// backend's own texts, and the one opening operation per window (`show_main_window` is the
/// kernel's door, core/windows.hpp).
///
/// An opening operation may be called from any thread: it posts its work to the main loop and
/// returns at once. There it shows and focuses the window when it exists (restoring "main" and
/// "meeting" from the minimized state), and builds it otherwise. Every error is dropped.

#include <array>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/handle.hpp"
#include "core/windows.hpp"
#include "platform/shell.hpp"

namespace korvane::app {

using core::kContextWindow;
using core::kMainWindow;
using core::kMeetingWindow;
using core::kOverlayWindow;
using core::kQuicknoteWindow;

/// The UI language for a `language` setting: exactly "en", "fr", "it" or "es" select that
/// language; every other value (the default "system", "EN", "en-US", "") gives "de".
std::string_view ui_language_of(std::string_view setting);

/// The UI language now. Read afresh on every call.
std::string_view ui_language();

/// One backend text in the five UI languages, in the order de, en, fr, it, es.
using LocalizedText = std::array<std::string_view, 5>;

/// The text for a UI language (as `ui_language_of` gives it); German for any other value.
std::string_view localized(const LocalizedText& texts, std::string_view language);

/// How the window `label` is built, its title in `language`.
platform::WindowSpec window_spec(std::string_view label, std::string_view language,
                                 const config::AppConfig& config);

/// What a close request does: "main" and "meeting" only hide; the others close for real and are
/// built anew at their next opening.
bool hides_on_close(std::string_view label);

void show_quicknote_window(core::AppHandle app);
void show_overlay_window(core::AppHandle app);
void show_context_window(core::AppHandle app);
void open_meeting_window(core::AppHandle app);

/// Starts the context-chip flow on a detached thread and returns at once; the flow ends by
/// opening the context window on the main loop.
void open_context_window(core::AppHandle app);


}  // namespace korvane::app
