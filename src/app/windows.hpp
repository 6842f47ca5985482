#pragma once
/// The five windows by label, their build options, the language of the backend's own texts, and
/// the one opening operation per window.
///
/// An opening operation may be called from any thread: it posts its work to the main loop and
/// returns at once. There it shows and focuses the window when it exists (restoring "main" and
/// "meeting" from the minimized state), and builds it otherwise. Every error is dropped.

#include <array>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/handle.hpp"
#include "platform/shell.hpp"

namespace korvane::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kQuicknoteWindow = "quicknote";
inline constexpr std::string_view kOverlayWindow = "overlay";
inline constexpr std::string_view kContextWindow = "context";
inline constexpr std::string_view kMeetingWindow = "meeting";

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

void show_main_window(AppHandle app);
void show_quicknote_window(AppHandle app);
void show_overlay_window(AppHandle app);
void show_context_window(AppHandle app);
void open_meeting_window(AppHandle app);

/// Starts the context-chip flow on a detached thread and returns at once; the flow ends by
/// opening the context window on the main loop.
void open_context_window(AppHandle app);

/// show_main_window, open_meeting_window, open_context_window, quit_app.
const CommandTable& window_commands();

}  // namespace korvane::app
