/*
 * Builds, shows and focuses the program's windows, and picks the language for their titles. The
 * opening functions share one path: the settings are read on the calling thread, then a task
 * posted to the main loop either shows the existing window or builds it from its spec. The context
 * chip takes a detour through a thread of its own, which captures the topic first and then joins
 * the same path. Language codes and labels travel as views, so they must refer to storage that
 * outlives the posted task.
 */
#include "app/windows.hpp"

#include <array>
#include <thread>

#include "capture/context.hpp"
#include "settings/storage.hpp"

namespace korvane::app {
namespace {

struct LocalizedTitle {
  std::string_view label;
  LocalizedText by_language;
};

// The position is the index into every LocalizedText, so "fr" at 2 selects the third text.
// Reordering this list means reordering all the text tables with it.
constexpr std::array<std::string_view, 5> kLanguages = {"de", "en", "fr", "it", "es"};

constexpr LocalizedTitle kTitles[] = {
    {"quicknote", {"Schnellnotiz", "Quick note", "Note rapide", "Nota rapida", "Nota rápida"}},
    {"context",
     {"Kontext-Chip", "Context chip", "Puce de contexte", "Chip di contesto", "Chip de contexto"}},
    {"meeting",
     {"Termin begleiten", "Meeting companion", "Assistant de réunion", "Assistente riunione",
      "Asistente de reunión"}},
};

std::string title_for(std::string_view label, std::string_view language,
                      const config::AppConfig& config) {
  for (const auto& title : kTitles) {
    if (title.label == label) return std::string(localized(title.by_language, language));
  }
  // A label without a row in the table is titled with the product name.
  return config.product_name;
}

// Shows an existing window or builds it, titled in `language`. Runs on the main loop.
void open_window_now(core::AppHandle app, std::string_view label, std::string_view language) {
  platform::Shell& shell = app.shell;
  if (shell.has_window(label)) {
    shell.show_window(label);
    // Windows that merely hide on close live on and may be minimized when they are asked for
    // again.
    if (hides_on_close(label)) shell.unminimize_window(label);
    shell.focus_window(label);
    return;
  }
  // When the build fails there is nothing to focus, and the error goes no further.
  if (!shell.build_window(window_spec(label, language, app.config))) return;
  // A new "main" is asked for the focus; the others get it by default as new windows.
  if (label == kMainWindow) shell.focus_window(label);
}

void open_window(core::AppHandle app, std::string_view label) {
  // The settings file is read here, so the main loop does not wait for the disk.
  const std::string_view language = ui_language();
  // The lambda copies the views, not their characters; the callers pass the window constants, and
  // the language is one of the fixed codes.
  app.shell.post([app, label, language] { open_window_now(app, label, language); });
}

void context_chip_thread(core::AppHandle app) {
  // The script may take up to its time limit, so it runs here and never on the main loop; the
  // window opens whatever it found.
  capture::capture_context_topic(app);
  // Fine from this thread, since it just posts to the main loop.
  show_context_window(app);
}

}  // namespace

std::string_view ui_language_of(std::string_view setting) {
  for (std::string_view code : kLanguages) {
    // Returns the table's own code and not the argument, so the result stays valid when the
    // setting's string is gone. ui_language relies on this: its loaded settings are a temporary.
    if (setting == code) return code;
  }
  return "de";
}

std::string_view localized(const LocalizedText& texts, std::string_view language) {
  for (std::size_t index = 0; index < kLanguages.size(); ++index) {
    if (kLanguages[index] == language) return texts[index];
  }
  return texts[0];
}

std::string_view ui_language() { return ui_language_of(settings::load_settings().language); }

platform::WindowSpec window_spec(std::string_view label, std::string_view language,
                                 const config::AppConfig& config) {
  // The main window comes from the configuration as it stands, so the language has no effect on
  // it.
  if (label == kMainWindow) return config.main_window;
  platform::WindowSpec spec;
  spec.label = std::string(label);
  spec.page = std::string(label);
  spec.title = title_for(label, language, config);
  if (label == kQuicknoteWindow) {
    spec.width = 440, spec.height = 320, spec.min_width = 320, spec.min_height = 220;
    spec.always_on_top = true, spec.centered = true;
  } else if (label == kOverlayWindow) {
    spec.width = 680, spec.height = 480, spec.min_width = 480, spec.min_height = 300;
    spec.decorated = false, spec.always_on_top = true, spec.centered = true;
  } else if (label == kContextWindow) {
    // No minimum size is set here; the spec's defaults apply.
    spec.width = 560, spec.height = 540;
    spec.decorated = false, spec.always_on_top = true, spec.centered = true;
  } else if (label == kMeetingWindow) {
    spec.width = 560, spec.height = 720, spec.min_width = 420, spec.min_height = 480;
    spec.centered = true;
  }
  return spec;
}

bool hides_on_close(std::string_view label) {
  return label == kMainWindow || label == kMeetingWindow;
}

void show_quicknote_window(core::AppHandle app) { open_window(app, kQuicknoteWindow); }
void show_overlay_window(core::AppHandle app) { open_window(app, kOverlayWindow); }
void show_context_window(core::AppHandle app) { open_window(app, kContextWindow); }
void open_meeting_window(core::AppHandle app) { open_window(app, kMeetingWindow); }

// Nobody joins this thread, so it works on its own copy of the handle.
void open_context_window(core::AppHandle app) { std::thread(context_chip_thread, app).detach(); }

}  // namespace korvane::app

namespace korvane::core {

void show_main_window(AppHandle app) { app::open_window(app, kMainWindow); }

}  // namespace korvane::core
