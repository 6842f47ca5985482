/*
 * Plays the desktop for tests: calls change nothing outside the object but leave their trace in
 * its members, where a test reads them. Window, menu, tray and shortcut calls are recorded first
 * and carried out afterwards, so a refused call shows up in `calls` too. Handlers are stored for
 * the test to run itself, and posted tasks wait for `run_posted`. `lock_` guards the recorded
 * calls, events, notifications and tasks, while windows and handlers are reached without it and
 * belong to one thread.
 */
#include "support/fake_shell.hpp"

namespace korvane::testing {

void FakeShell::record(std::string call) {
  std::lock_guard guard(lock_);
  calls.push_back(std::move(call));
}

void FakeShell::post(std::function<void()> task) {
  std::lock_guard guard(lock_);
  posted_.push_back(std::move(task));
}

// Runs tasks in the order they were posted, including those added meanwhile: with two waiting, the
// first of which posts one more, it returns 3.
int FakeShell::run_posted() {
  int ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard guard(lock_);
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs outside the lock, because a task may call `post` or another method that takes it.
    task();
    ++ran;
  }
}

namespace {
// A payload given as its text is kept as the value it stands for, beside that text.
std::pair<json, std::string> readable(json payload) {
  // The text is taken first, since the next line may replace the payload with its parsed value.
  std::string text = dump_compact(payload);
  if (serialized_text(payload)) payload = parse_json(text).value();
  return {std::move(payload), std::move(text)};
}
}  // namespace

void FakeShell::emit(std::string event, json payload) {
  // The hook gets the payload as given, before it is moved, and runs without the lock so that it
  // may call the shell. `emit_to` does not call it.
  if (on_emit) on_emit(event, payload);
  auto [value, text] = readable(std::move(payload));
  std::lock_guard guard(lock_);
  // No label sets these events apart from those of `emit_to`.
  events.push_back({std::nullopt, std::move(event), std::move(value),
                    platform::Delivery::HoldUntilListened, std::move(text)});
}

void FakeShell::emit_to(std::string label, std::string event, json payload,
                        platform::Delivery delivery) {
  auto [value, text] = readable(std::move(payload));
  std::lock_guard guard(lock_);
  events.push_back({std::move(label), std::move(event), std::move(value), delivery, std::move(text)});
}

void FakeShell::notify(std::string title, std::string body) {
  std::lock_guard guard(lock_);
  notifications.emplace_back(std::move(title), std::move(body));
}

void FakeShell::exit(int code) {
  // The process goes on, and a later call overwrites the code.
  std::lock_guard guard(lock_);
  exit_code = code;
}

void FakeShell::restart(std::filesystem::path program) {
  std::lock_guard guard(lock_);
  restart_program = std::move(program);
}

bool FakeShell::has_window(std::string_view label) { return windows.count(label) > 0; }

Status FakeShell::build_window(const platform::WindowSpec& spec) {
  record("build " + spec.label);
  // A prepared failure comes before the check for duplicates and is used up by the exchange, so
  // the next call can succeed.
  if (build_failure_) return fail(*std::exchange(build_failure_, std::nullopt));
  if (has_window(spec.label)) return fail("a window labelled " + spec.label + " exists");
  windows[spec.label] = Window{spec, true};
  return {};
}

void FakeShell::show_window(std::string_view label) {
  record("show " + std::string(label));
  // An unknown label is still recorded but changes no window.
  if (auto it = windows.find(label); it != windows.end()) it->second.visible = true;
}

void FakeShell::unminimize_window(std::string_view label) {
  record("unminimize " + std::string(label));
}

void FakeShell::focus_window(std::string_view label) { record("focus " + std::string(label)); }

void FakeShell::hide_window(std::string_view label) {
  record("hide " + std::string(label));
  if (auto it = windows.find(label); it != windows.end()) it->second.visible = false;
}

void FakeShell::close_window(std::string_view label) {
  record("close " + std::string(label));
  // Once erased, the label is free for `build_window` again.
  if (auto it = windows.find(label); it != windows.end()) windows.erase(it);
}

Status FakeShell::open_url(std::string_view url) {
  record("open " + std::string(url));
  return {};
}

Status FakeShell::bind_global_shortcut(std::string accelerator, std::function<void()> on_press) {
  record("bind " + accelerator);
  // A refused accelerator is not stored, so `press` will not find it.
  for (const auto& taken : taken_shortcuts) {
    if (taken == accelerator) return fail("the shortcut " + accelerator + " is taken");
  }
  shortcuts.emplace_back(std::move(accelerator), std::move(on_press));
  return {};
}

bool FakeShell::press(const std::string& accelerator) {
  for (auto& [bound, handler] : shortcuts) {
    if (bound == accelerator) {
      // Runs the handler on the caller's thread. If an accelerator was bound twice, only the first
      // handler runs.
      handler();
      return true;
    }
  }
  return false;
}

Status FakeShell::set_app_menu(const platform::AppMenu& menu) {
  record("menu");
  if (app_menu_failure) return fail(*std::exchange(app_menu_failure, std::nullopt));
  app_menu = menu;
  return {};
}

Status FakeShell::create_tray(const platform::TraySpec& spec,
                              std::function<void(const std::string& id)> on_menu,
                              std::function<void(const platform::TrayIconEvent& event)> on_icon) {
  record("tray");
  // On failure the earlier tray and its handlers stay as they were.
  if (tray_failure) return fail(*std::exchange(tray_failure, std::nullopt));
  tray = spec;
  tray_menu_handler = std::move(on_menu);
  tray_icon_handler = std::move(on_icon);
  return {};
}

void FakeShell::listen_deep_links(std::function<void(const std::string& payload)> listener) {
  record("listen deep links");
  deep_link_listener = std::move(listener);
}

}  // namespace korvane::testing
