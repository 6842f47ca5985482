/*
 * Describes the tray menu as data, hands it to the shell and reacts to what the user picks. The
 * description is built from the UI language and the context-chip switch alone, without touching
 * the shell. Menu choices come back as the id strings given to the entries, so an id has to be the
 * same in the item constants and in the menu handler.
 */
#include "app/tray.hpp"

#include <array>

#include "app/screenshot.hpp"
#include "app/windows.hpp"
#include "config/app_config.hpp"

namespace korvane::app {
namespace {

// The views point at string literals, and the labels follow the language order of LocalizedText:
// de, en, fr, it, es.
struct Item {
  std::string_view id;
  LocalizedText labels;
};

// The key hints are part of the labels only, written with the macOS symbols on every platform.
constexpr Item kQuicknote{"quicknote",
                          {"Schnellnotiz (⌥N)", "Quick note (⌥N)", "Note rapide (⌥N)",
                           "Nota rapida (⌥N)", "Nota rápida (⌥N)"}};
constexpr Item kScreenshot{"screenshot",
                           {"Bildschirmausschnitt …", "Capture region …", "Capture d'écran …",
                            "Cattura schermo …", "Captura de pantalla …"}};
constexpr Item kMeeting{"meeting",
                        {"Termin begleiten … (⌥T)", "Meeting companion … (⌥T)",
                         "Assistant de réunion … (⌥T)", "Assistente riunione … (⌥T)",
                         "Asistente de reunión … (⌥T)"}};
constexpr Item kContextChip{"context_chip",
                            {"Kontext-Chip (⌃⌥C)", "Context chip (⌃⌥C)", "Puce de contexte (⌃⌥C)",
                             "Chip di contesto (⌃⌥C)", "Chip de contexto (⌃⌥C)"}};
constexpr Item kOpen{"open",
                     {"Fenster öffnen", "Open window", "Ouvrir la fenêtre", "Apri finestra",
                      "Abrir ventana"}};
constexpr Item kQuit{"quit",
                     {"Korvane beenden", "Quit Korvane", "Quitter Korvane", "Esci da Korvane",
                      "Salir de Korvane"}};

}  // namespace

platform::TraySpec tray_spec(std::string_view language, bool context_chip_enabled,
                             bool with_default_icon) {
  // Copies id and label into owned strings; the false marks an ordinary entry, in contrast to the
  // separator below.
  const auto entry = [language](const Item& item) {
    return platform::TrayEntry{std::string(item.id), std::string(localized(item.labels, language)),
                               false};
  };

  platform::TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Korvane";
  spec.with_default_icon = with_default_icon;
  // A left click is kept for bringing up the main window, see on_tray_icon_event.
  spec.menu_on_left_click = false;
  spec.entries = {entry(kQuicknote), entry(kScreenshot), entry(kMeeting)};
  // Placed after the meeting entry, so the menu has seven entries with the chip and six without,
  // the separator included.
  if (context_chip_enabled) spec.entries.push_back(entry(kContextChip));
  spec.entries.push_back(entry(kOpen));
  // The separator has neither id nor label; the true is what sets it apart.
  spec.entries.push_back(platform::TrayEntry{{}, {}, true});
  spec.entries.push_back(entry(kQuit));
  return spec;
}

Status build_tray(core::AppHandle app, const settings::Settings& settings) {
  // The result is one of the fixed language codes and not a view into the settings.
  const std::string_view language = ui_language_of(settings.language);
  const platform::TraySpec spec =
      tray_spec(language, settings.context_chip_enabled, !app.config.default_icon.rgba.empty());
  // Both callbacks hold their own copy of the handle, because they are called long after this
  // function has returned.
  return app.shell.create_tray(
      spec, [app](const std::string& id) { on_tray_menu_event(app, id); },
      [app](const platform::TrayIconEvent& event) { on_tray_icon_event(app, event); });
}

void on_tray_menu_event(core::AppHandle app, std::string_view id) {
  if (id == "open") return show_main_window(app);
  if (id == "quit") return app.shell.exit(0);
  if (id == "meeting") return open_meeting_window(app);
  // The quick note takes any note type still waiting in its slot.
  if (id == "quicknote") return show_quicknote_window(app);
  if (id == "screenshot") return start_screenshot_capture(app);
  if (id == "context_chip") return open_context_window(app);
}

void on_tray_icon_event(core::AppHandle app, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  // The press that begins a click is ignored, so that one click opens the window once.
  if (event.kind == Event::Kind::Click && event.button == Event::Button::Left && event.released) {
    show_main_window(app);
  }
}

}  // namespace korvane::app
