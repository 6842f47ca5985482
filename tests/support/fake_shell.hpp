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

  /// Runs posted tasks (and the tasks they post) until none is left. Returns how many ran.
  int run_posted();

  /// The next build_window fails with this text.
  void fail_next_build(std::string text) { build_failure_ = std::move(text); }

  std::vector<std::string> launch_arguments;
  std::vector<std::string> deep_links;
  std::map<std::string, Window, std::less<>> windows;
  std::vector<std::string> calls;
  std::vector<Event> events;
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
