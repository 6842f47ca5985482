#pragma once
/// What the program asks of the desktop's menus: the application's menu bar, built from the
/// platform's predefined items, and the tray icon with its menu. Plain data; the Shell renders it.

#include <string>
#include <vector>

namespace korvane::platform {

/// A predefined item of the platform's menu service. Each does its own work (the edit items act
/// on the focused page, the window items on the active window) and carries the platform's own
/// text, except where the program gives one.
enum class MenuAction {
  About,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  CloseWindow,
  Separator,
};

struct MenuEntry {
  MenuAction action = MenuAction::Separator;
  std::string text;  ///< empty: the platform's own text
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

/// What the About item shows.
struct AboutInfo {
  std::string name;
  std::string version;
};

struct AppMenu {
  AboutInfo about;
  std::vector<Submenu> submenus;  ///< in menu-bar order
};

/// One entry of the tray menu: an item with its id and label, or a separator.
struct TrayEntry {
  std::string id;     ///< handed to the menu handler when the item is chosen
  std::string label;  ///< shown as it is (no mnemonics)
  bool separator = false;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  bool with_default_icon = false;  ///< the application's default window icon as the image
  bool menu_on_left_click = false;
  std::vector<TrayEntry> entries;
};

/// A mouse event on the tray icon.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = false;  ///< for a click: the button went up
};

}  // namespace korvane::platform
