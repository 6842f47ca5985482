/*
 * Builds the menu bar as plain data from the product name and version, then hands it to the shell
 * to install. Keeping the two steps apart lets the menu's content be examined without a shell.
 */
#include "app/app_menu.hpp"

#include "config/app_config.hpp"

namespace korvane::app {

platform::AppMenu app_menu(const config::AppConfig& config) {
  using platform::MenuAction;
  // Leaves the entry's text empty; About is the one action given a text here.
  const auto item = [](MenuAction action) { return platform::MenuEntry{action, {}}; };
  const platform::MenuEntry separator{MenuAction::Separator, {}};
  platform::AppMenu menu;
  menu.about = {config.product_name, config.version_text};
  menu.submenus = {
      {config.product_name,
       {{MenuAction::About, "Über " + config.product_name}, separator, item(MenuAction::Quit)}},
      {"Bearbeiten",
       {item(MenuAction::Undo), item(MenuAction::Redo), separator, item(MenuAction::Cut),
        item(MenuAction::Copy), item(MenuAction::Paste), item(MenuAction::SelectAll)}},
      {"Fenster",
       {item(MenuAction::Minimize), item(MenuAction::Maximize), separator,
        item(MenuAction::CloseWindow)}},
  };
  return menu;
}

Status build_app_menu(core::AppHandle app) { return app.shell.set_app_menu(app_menu(app.config)); }

}  // namespace korvane::app
