#pragma once
/// A recording Shell for unit tests: windows live in a map, every call is written to `calls`
/// ("build main", "show main", "focus main", ...), events and notifications are kept, and posted
/// tasks wait in a queue until the test runs them with `run_posted`, as the main loop would.
/// Thread-safe where the real Shell is (post, emit, notify, exit).

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace korvane::testing {

class FakeShell : public platform::Shell {
 public:
  struct Window {
    platform::WindowSpec spec;
    bool visible = true;
  };
  struct Event {
    std::optional<std::string> target;  ///< nullopt: to every window
    std::string name;
    json payload;
    platform::Delivery delivery = platform::Delivery::HoldUntilListened;
    std::string text;  ///< the payload's JSON text as a page gets it
  };

  void post(std::function<void()> task) override;
  void emit(std::string event, json payload) override;
  void emit_to(std::string label, std::string event, json payload,
               platform::Delivery delivery) override;
  void notify(std::string title, std::string body) override;
  void exit(int code) override;
  void restart(std::filesystem::path program) override;

  std::vector<std::string> start_arguments() override { return launch_arguments; }
  std::vector<std::string> launch_deep_links() override { return deep_links; }
  bool has_window(std::string_view label) override;
  Status build_window(const platform::WindowSpec& spec) override;
  void show_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void close_window(std::string_view label) override;
  Status open_url(std::string_view url) override;
  Status bind_global_shortcut(std::string accelerator, std::function<void()> on_press) override;
  Status set_app_menu(const platform::AppMenu& menu) override;
  Status create_tray(const platform::TraySpec& spec,
                     std::function<void(const std::string& id)> on_menu,
                     std::function<void(const platform::TrayIconEvent& event)> on_icon) override;
  void listen_deep_links(std::function<void(const std::string& payload)> listener) override;

  /// Runs posted tasks (and the tasks they post) until none is left. Returns how many ran.
  int run_posted();

  /// The next build_window fails with this text.
  void fail_next_build(std::string text) { build_failure_ = std::move(text); }

  /// Presses a bound shortcut as the desktop would (on the "main thread": the caller's).
  /// False when nothing is bound to `accelerator`.
  bool press(const std::string& accelerator);

  /// Binding these accelerators fails, as when another program holds them.
  std::vector<std::string> taken_shortcuts;
  /// Shortcuts bound so far, in order, with their handlers.
  std::vector<std::pair<std::string, std::function<void()>>> shortcuts;

  /// The menu bar and tray the program installed, with the tray's handlers. A failure text
  /// makes the next set_app_menu or create_tray fail with it.
  std::optional<platform::AppMenu> app_menu;
  std::optional<platform::TraySpec> tray;
  std::function<void(const std::string&)> tray_menu_handler;
  std::function<void(const platform::TrayIconEvent&)> tray_icon_handler;
  std::optional<std::string> app_menu_failure;
  std::optional<std::string> tray_failure;

  std::function<void(const std::string&)> deep_link_listener;

  std::vector<std::string> launch_arguments;
  std::vector<std::string> deep_links;
  std::map<std::string, Window, std::less<>> windows;
  std::vector<std::string> calls;
  std::vector<Event> events;
  /// Called with each broadcast event as it is sent, on the sender's thread, before it is kept.
  std::function<void(const std::string& event, const json& payload)> on_emit;
  /// The names of the events, in the order they were emitted.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.name);
    return names;
  }
  std::vector<std::pair<std::string, std::string>> notifications;
  std::optional<int> exit_code;
  std::optional<std::filesystem::path> restart_program;

 private:
  void record(std::string call);

  std::mutex lock_;
  std::deque<std::function<void()>> posted_;
  std::optional<std::string> build_failure_;
};

}  // namespace korvane::testing
