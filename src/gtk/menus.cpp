// The application's menu bar (a GMenu of application actions, shown in windows that ask for it
// and exported to desktops with a global menu) and the tray icon (a StatusNotifier item through
// libayatana-appindicator).
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string_view>

#include "base/log.hpp"
#include "gtk/gtk_shell.hpp"
#include "platform/folders.hpp"

namespace korvane::gtk {
namespace {

struct Predefined {
  platform::MenuAction action;
  const char* name;   // the application action
  const char* label;  // GTK's own text, translated in its message catalogue when it has one
};

constexpr Predefined kPredefined[] = {
    {platform::MenuAction::About, "about", "_About"},
    {platform::MenuAction::Quit, "quit", "_Quit"},
    {platform::MenuAction::Undo, "undo", "_Undo"},
    {platform::MenuAction::Redo, "redo", "_Redo"},
    {platform::MenuAction::Cut, "cut", "Cu_t"},
    {platform::MenuAction::Copy, "copy", "_Copy"},
    {platform::MenuAction::Paste, "paste", "_Paste"},
    {platform::MenuAction::SelectAll, "select-all", "Select _All"},
    {platform::MenuAction::Minimize, "minimize", "Minimize"},
    {platform::MenuAction::Maximize, "maximize", "Maximize"},
    {platform::MenuAction::CloseWindow, "close-window", "Close"},
};

const Predefined* predefined(platform::MenuAction action) {
  for (const auto& p : kPredefined) {
    if (p.action == action) return &p;
  }
  return nullptr;
}

std::string label_of(const platform::MenuEntry& entry, const Predefined& p) {
  // The program's own texts carry no mnemonic: an underscore in them is meant literally.
  if (!entry.text.empty()) {
    std::string escaped;
    for (char c : entry.text) escaped += c == '_' ? std::string("__") : std::string(1, c);
    return escaped;
  }
  return g_dgettext("gtk30", p.label);
}

const char* editing_command(std::string_view name) {
  if (name == "undo") return WEBKIT_EDITING_COMMAND_UNDO;
  if (name == "redo") return WEBKIT_EDITING_COMMAND_REDO;
  if (name == "cut") return WEBKIT_EDITING_COMMAND_CUT;
  if (name == "copy") return WEBKIT_EDITING_COMMAND_COPY;
  if (name == "paste") return WEBKIT_EDITING_COMMAND_PASTE;
  return WEBKIT_EDITING_COMMAND_SELECT_ALL;
}

// The tray's icon lies in a folder of ours as "korvane-tray.png"; the indicator finds it by name
// in that folder. Empty when it cannot be written (the icon then has no image).
std::string write_tray_icon(const config::Icon& icon) {
  if (icon.rgba.empty()) return {};
  const auto folder = platform::app_dir(platform::AppDirKind::Cache) / "tray";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  GErrorHolder error;
  const auto file = folder / "korvane-tray.png";
  if (!gdk_pixbuf_save(pixbuf_of(icon).get(), file.c_str(), "png", error.out(), nullptr)) {
    log_line("create_tray", "the tray icon could not be written", error.message());
    return {};
  }
  return folder.string();
}

// Without a tray host (no StatusNotifierWatcher on the bus, as under Xvfb) the indicator shows
// a GtkStatusIcon and adds the icon folder to the default icon theme's search path. Its look for
// the folder in that list (libayatana-appindicator 0.5: `i < n_elements || path[i] == NULL`)
// reads on past the list's end while it finds no match. With the folder already in the list it
// stops there and adds nothing; a tray host sees the same item as before.
void add_to_icon_search_path(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  GHeld<gchar*, g_strfreev> held(paths);
  for (gint i = 0; i < count; ++i) {
    if (g_strcmp0(paths[i], folder.c_str()) == 0) return;
  }
  gtk_icon_theme_append_search_path(theme, folder.c_str());
}

using IconHandler = std::function<void(const platform::TrayIconEvent& event)>;

// Where the indicator library puts its StatusNotifier items on the bus.
constexpr std::string_view kIndicatorPath = "/org/ayatana/NotificationItem/";

// A host that opens the menu itself on a left click calls nothing; one that does not calls the
// item's "Activate". The indicator library does not offer that method (the bus would answer it
// as unknown, and such hosts then open the menu), so this filter takes the call first: it answers
// it and hands a released left click to the icon handler on the main loop. It runs on the bus's
// own thread.
GDBusMessage* tray_activate_filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                   gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  if (!interface || !member || !path || std::string_view(interface) != "org.kde.StatusNotifierItem" ||
      std::string_view(member) != "Activate" || !std::string_view(path).starts_with(kIndicatorPath)) {
    return message;
  }
  // A message the filter takes is its own to release.
  auto taken = GObjectPtr<GDBusMessage>::adopt(message);
  if ((g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
    auto reply = GObjectPtr<GDBusMessage>::adopt(g_dbus_message_new_method_reply(message));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  }
  auto* handler = new std::shared_ptr<IconHandler>(*static_cast<std::shared_ptr<IconHandler>*>(data));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        using Event = platform::TrayIconEvent;
        (**static_cast<std::shared_ptr<IconHandler>*>(held))(Event{Event::Kind::Click, Event::Button::Left, true});
        return G_SOURCE_REMOVE;
      },
      handler, [](gpointer held) { delete static_cast<std::shared_ptr<IconHandler>*>(held); });
  return nullptr;
}

}  // namespace

void GtkShell::watch_tray_activation(IconHandler on_icon) {
  GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_.get())) : nullptr;
  if (!bus || !on_icon || tray_activate_filter_ != 0) return;
  tray_bus_ = GObjectPtr<GDBusConnection>::ref(bus);
  // The filter may still run once after its removal: it owns its own copy of the handler.
  tray_activate_filter_ = g_dbus_connection_add_filter(
      bus, tray_activate_filter, new std::shared_ptr<IconHandler>(std::make_shared<IconHandler>(std::move(on_icon))),
      [](gpointer held) { delete static_cast<std::shared_ptr<IconHandler>*>(held); });
}

GtkShell::WebWindow* GtkShell::active_window() {
  GtkWindow* active = app_ ? gtk_application_get_active_window(app_.get()) : nullptr;
  for (auto& [label, window] : windows_) {
    if (window->window == active) return window.get();
  }
  return nullptr;
}

Status GtkShell::set_app_menu(const platform::AppMenu& menu) {
  if (!app_) return fail("the application is not running");
  about_ = menu.about;
  auto bar = GObjectPtr<GMenu>::adopt(g_menu_new());
  for (const platform::Submenu& submenu : menu.submenus) {
    auto items = GObjectPtr<GMenu>::adopt(g_menu_new());
    auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
    // GMenu draws a separator between sections.
    const auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
        g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
      }
      section = GObjectPtr<GMenu>::adopt(g_menu_new());
    };
    for (const platform::MenuEntry& entry : submenu.entries) {
      if (entry.action == platform::MenuAction::Separator) {
        close_section();
        continue;
      }
      const Predefined* p = predefined(entry.action);
      if (!p) return fail("unknown menu item");
      if (!g_action_map_lookup_action(G_ACTION_MAP(app_.get()), p->name)) {
        auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(p->name, nullptr));
        g_signal_connect(action.get(), "activate", G_CALLBACK(menu_action_cb), this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
      }
      const std::string label = label_of(entry, *p);
      const std::string detailed = std::string("app.") + p->name;
      g_menu_append(section.get(), label.c_str(), detailed.c_str());
    }
    close_section();
    g_menu_append_submenu(bar.get(), submenu.title.c_str(), G_MENU_MODEL(items.get()));
  }
  gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar.get()));
  menu_bar_ = std::move(bar);
  return {};
}

void GtkShell::menu_action_cb(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const std::string_view name = g_action_get_name(G_ACTION(action));
  WebWindow* w = self->active_window();
  if (name == "about") {
    gtk_show_about_dialog(w ? w->window : nullptr, "program-name", self->about_.name.c_str(),
                          "version", self->about_.version.c_str(), nullptr);
  } else if (name == "quit") {
    self->exit(0);
  } else if (!w) {
    return;  // the edit and window items act on a window of ours
  } else if (name == "minimize") {
    gtk_window_iconify(w->window);
  } else if (name == "maximize") {
    if (gtk_window_is_maximized(w->window)) {
      gtk_window_unmaximize(w->window);
    } else {
      gtk_window_maximize(w->window);
    }
  } else if (name == "close-window") {
    gtk_window_close(w->window);  // a close request, as the window's own button makes it
  } else {
    webkit_web_view_execute_editing_command(w->view, editing_command(name));
  }
}

Status GtkShell::create_tray(const platform::TraySpec& spec, std::function<void(const std::string& id)> on_menu,
                             std::function<void(const platform::TrayIconEvent& event)> on_icon) {
  // The StatusNotifier protocol reports no button events on the icon, only the host's "Activate"
  // of a left click, and many hosts open the menu instead; its "open" item is the way that works
  // everywhere.
  tray_menu_handler_ = std::move(on_menu);
  GtkWidget* menu = gtk_menu_new();
  tray_menu_ = sink_widget(menu);
  for (const platform::TrayEntry& entry : spec.entries) {
    GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                      : gtk_menu_item_new_with_label(entry.label.c_str());
    if (!entry.separator) {
      g_object_set_data_full(G_OBJECT(item), "korvane-tray-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(tray_item_cb), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  const std::string icon_folder = spec.with_default_icon ? write_tray_icon(config_->default_icon) : "";
  if (!icon_folder.empty()) add_to_icon_search_path(icon_folder);
  // The desktop keys tray items by their id: ours carries the application identifier.
  const std::string id = config_->identifier + "." + spec.id;
  AppIndicator* indicator = app_indicator_new_with_path(
      id.c_str(), icon_folder.empty() ? "" : "korvane-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
      icon_folder.empty() ? nullptr : icon_folder.c_str());
  if (!indicator) return fail("the tray icon could not be created");
  tray_ = GObjectPtr<GObject>::adopt(G_OBJECT(indicator));
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  watch_tray_activation(std::move(on_icon));
  return {};
}

void GtkShell::tray_item_cb(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "korvane-tray-id"));
  if (id && self->tray_menu_handler_) self->tray_menu_handler_(id);
}

}  // namespace korvane::gtk
