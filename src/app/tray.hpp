#pragma once
/// The tray icon and its menu: quick note, screen region, meeting companion, the context chip
/// (only when switched on in the settings), open window, a separator and quit, labelled in the UI
/// language. Built once at set-up from the settings of that moment; a later change of the
/// language or of the context chip shows after the next start. The handlers run on the main
/// thread and return at once.

#include <string_view>

#include "base/result.hpp"
#include "core/handle.hpp"
#include "platform/menus.hpp"
#include "settings/settings.hpp"

namespace korvane::app {

/// The tray for a UI language ("de", "en", "fr", "it", "es"; anything else reads as "de").
platform::TraySpec tray_spec(std::string_view language, bool context_chip_enabled,
                             bool with_default_icon);

/// Puts the icon and its menu into the tray, for `settings` as loaded at this moment: their
/// `language` gives the UI language, `context_chip_enabled` the fourth item. Main thread.
Status build_tray(core::AppHandle app, const settings::Settings& settings);

/// A chosen menu item, by its id; an unknown id does nothing.
void on_tray_menu_event(core::AppHandle app, std::string_view id);

/// A mouse event on the icon: a released left button brings the main window; nothing else does.
void on_tray_icon_event(core::AppHandle app, const platform::TrayIconEvent& event);

}  // namespace korvane::app
