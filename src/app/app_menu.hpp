#pragma once
/// The application's menu bar: "Korvane" (About, Quit), "Bearbeiten" (the edit items) and
/// "Fenster" (the window items). Every item is one of the platform's predefined ones with its own
/// text and work; only the three titles and the About item carry German texts of ours, whatever
/// the language setting. Built once, at set-up.

#include "base/result.hpp"
#include "core/handle.hpp"
#include "platform/menus.hpp"

namespace korvane::app {

/// The menu bar for this build; the About item names the product and its version.
platform::AppMenu app_menu(const config::AppConfig& config);

/// Installs `app_menu` as the application's menu. Main thread.
Status build_app_menu(core::AppHandle app);

}  // namespace korvane::app
