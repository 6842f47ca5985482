#pragma once
/// The desktop framework as the rest of the program sees it: windows with web views, events to
/// their pages, the main loop, notifications, the opener, global shortcuts, the application menu,
/// the tray, deep links and exit.
///
/// The GTK/WebKitGTK implementation lives in gtk/; unit tests use the recording fake in
/// tests/support/. Nothing outside gtk/ includes GTK or WebKit.
///
/// Threads: the methods under "any thread" may be called from every thread and never wait for the
/// main loop. The others are for the main thread only: reach them from elsewhere through `post`.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/menus.hpp"
#include "platform/window_spec.hpp"

namespace korvane::platform {

/// Whether an event waits for a page that does not listen yet.
enum class Delivery {
  HoldUntilListened,  ///< kept for the window and handed over when its page subscribes
  DropUnlessListened, ///< transient (drag feedback): only pages that listen now get it
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- any thread ----

  /// Runs `task` on the main loop, later; never waits for it. The one door onto the main thread.
  virtual void post(std::function<void()> task) = 0;

  /// Sends `event` with `payload` to the page of every window. A window whose page does not
  /// listen to `event` yet keeps it until the page subscribes.
  virtual void emit(std::string event, json payload) = 0;

  /// As `emit`, to the window `label` only. An event for a window that does not exist is dropped.
  virtual void emit_to(std::string label, std::string event, json payload,
                       Delivery delivery = Delivery::HoldUntilListened) = 0;

  /// Shows a desktop notification with this title and body; every failure is ignored.
  virtual void notify(std::string title, std::string body) = 0;

  /// Ends the event loop with `code`; the exit clean-up runs on the main thread before the
  /// process ends.
  virtual void exit(int code) = 0;

  /// Ends the event loop as `exit(0)` does, then starts `program` with the first launch's
  /// arguments in place of this process. `program` names the program by its place on disk, so a
  /// program file replaced by an update starts in its new version.
  virtual void restart(std::filesystem::path program) = 0;

  // ---- main thread only ----

  /// The first launch's arguments after the program's path, without the framework's own options
  /// and without deep links.
  virtual std::vector<std::string> start_arguments() = 0;
  /// The deep links (addresses of the program's link scheme) the program was started with.
  virtual std::vector<std::string> launch_deep_links() = 0;

  virtual bool has_window(std::string_view label) = 0;

  /// Builds a window and loads its page. Fails when the label is taken.
  virtual Status build_window(const WindowSpec& spec) = 0;

  /// Window operations on an existing window; each does nothing when the window is missing.
  virtual void show_window(std::string_view label) = 0;
  virtual void unminimize_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void close_window(std::string_view label) = 0;

  /// Opens a URL with the desktop's default handler (the browser for web addresses).
  virtual Status open_url(std::string_view url) = 0;

  /// Grabs a key combination for the whole desktop ("<Alt>N"). `on_press` runs on the main
  /// thread.
  virtual Status bind_global_shortcut(std::string accelerator, std::function<void()> on_press) = 0;

  /// Installs the menu bar of the whole application. Once per run.
  virtual Status set_app_menu(const AppMenu& menu) = 0;

  /// Puts the icon into the desktop's tray; the handlers run on the main thread. A desktop
  /// without a tray host is no error: the icon then stays unseen. Once per run.
  virtual Status create_tray(const TraySpec& spec,
                             std::function<void(const std::string& id)> on_menu,
                             std::function<void(const TrayIconEvent& event)> on_icon) = 0;

  /// Deep links that reach the running program later (a second launch's), each batch as the
  /// JSON text of an array of their addresses. `listener` runs on the main thread.
  virtual void listen_deep_links(std::function<void(const std::string& payload)> listener) = 0;
};

}  // namespace korvane::platform
