/*
 * Runs the program as a single GTK application and carries work from other threads onto its main
 * loop. `run` hands control to GApplication, whose signals start the services, set up the first
 * launch, pass on later launches and call the exit hook. Posted tasks run from an idle source, and
 * the events they leave collected go to the pages at once or by a timer. `exit` and `restart` are
 * posted as well: they record the outcome and quit the loop, after which `run` returns the code or
 * replaces the process.
 */
#include "gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <keybinder.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/log.hpp"
#include "platform/process.hpp"

namespace korvane::gtk {
namespace {

// `data` is the heap-allocated function that `bind_global_shortcut` keeps in `shortcuts_`.
void shortcut_cb(const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }

// GLib dispatches this from the main loop, not inside the signal handler, so ordinary code may run
// here. The source stays installed, so a repeated signal is taken too.
gboolean terminate_cb(gpointer self) {
  static_cast<GtkShell*>(self)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GObjectPtr<GdkPixbuf> pixbuf_of(const config::Icon& icon) {
  // `g_bytes_new` copies the pixels, so the pixbuf does not depend on `icon` afterwards. Rows are
  // packed at four bytes a pixel: an icon 32 wide has a row stride of 128, and `rgba` must hold
  // that for every row.
  GHeld<GBytes, g_bytes_unref> pixels(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  return pixbuf;
}

GObjectPtr<GAppLaunchContext> desktop_launch_context() {
  auto context = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
  // This changes only the context's environment; the process keeps its own variables.
  for (const auto& name : platform::web_process_variables()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

// An idle source may be added from any thread, which is how a post elsewhere wakes the main loop.
// Default priority puts it ahead of GTK's redraws, where the usual idle priority would come after
// them. `hub_` is built from `queue_` and `batches_`, so both must stay declared before it.
GtkShell::GtkShell()
    : queue_([this] { g_idle_add_full(G_PRIORITY_DEFAULT, run_queue_cb, this, nullptr); }),
      batches_([this](const std::string& label, std::string events) { deliver_batch(label, std::move(events)); }),
      hub_(platform::batched_delivery(queue_, batches_)) {}

gboolean GtkShell::run_queue_cb(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Tasks go first because their emits can fill the batches looked at next.
  self->queue_.run();
  self->send_batches_or_wait();
  return G_SOURCE_REMOVE;
}

// Under a stream of events a run is short and would send a small batch each time; the web
// process then spends its time on calls rather than events. What a run leaves collected waits
// for the next batch time instead (at most `kMaxWait` after its oldest event).
void GtkShell::send_batches_or_wait() {
  if (batches_.empty()) return;
  if (batches_.may_send_at_run_end()) {
    flush_batches();
    return;
  }
  // The pending timer flushes later events as well, so a second one is not needed.
  if (batch_timer_ != 0) return;
  // Rounded up, since 2.3 ms cut to 2 would fire before the batch is due.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(batches_.until_due());
  batch_timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), batch_timer_cb,
                                    this, nullptr);
}

gboolean GtkShell::batch_timer_cb(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared: a later run can then arm a
  // new timer, and the destructor does not remove a dead one.
  self->batch_timer_ = 0;
  self->flush_batches();
  return G_SOURCE_REMOVE;
}

GtkShell::~GtkShell() {
  if (tray_activate_filter_ != 0) g_dbus_connection_remove_filter(tray_bus_.get(), tray_activate_filter_);
  // The timer holds a bare pointer to this shell and must not fire after it is gone.
  if (batch_timer_ != 0) g_source_remove(batch_timer_);
  if (pool_) g_thread_pool_free(pool_, FALSE, FALSE);
}

int GtkShell::run(const config::AppConfig& config, int argc, char** argv) {
  // Only the address is kept, so `config` must outlive its use by the shell.
  config_ = &config;
  // Found now, while it still names the file that runs: after an update has replaced the program
  // folder, /proc/self/exe points at the removed old program.
  std::error_code ec;
  restart_program_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) restart_program_ = "/proc/self/exe";
  // One instance per user session: later launches hand their arguments to this one over the
  // session bus.
  app_ = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  // In the first instance, startup comes once, then command-line for each launch including its
  // own, and shutdown after the loop. A later process forwards its arguments instead, so its
  // `launched_` stays false.
  g_signal_connect(app_.get(), "startup", G_CALLBACK(startup_cb), this);
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(command_line_cb), this);
  g_signal_connect(app_.get(), "shutdown", G_CALLBACK(shutdown_cb), this);
  const int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  if (!launched_) return status;  // a second launch, or no primary could start

  // These handlers carry the WebWindow as their data. Disconnecting them keeps signals sent during
  // teardown from reaching a record that is being freed.
  for (auto& [label, window] : windows_) {
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
  }
  if (restart_) {
    // `execve` runs no destructors, so the application is released by hand.
    app_.reset();
    // The environment it started with, not what it set for WebKit's processes.
    auto entries = platform::Environment::inherit().entries();
    // The pointers lead into `entries`, which must stay unchanged until `execve`; the null ends
    // the list.
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Comes back only on failure, and the process then ends normally with `exit_code_`.
    execve(restart_program_.c_str(), argv, envp.data());
    log_line("run", "restart failed", g_strerror(errno));
  }
  return exit_code_;
}

void GtkShell::startup_cb(GApplication* app, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // The program lives on with every window hidden; only an exit ends it.
  g_application_hold(app);
  self->start_services();
}

// The other services need no start: file choosers, notifications, the opener and the updater
// work on request, deep links come with the launch's arguments.
void GtkShell::start_services() {
  g_unix_signal_add(SIGTERM, terminate_cb, this);
  g_unix_signal_add(SIGINT, terminate_cb, this);
  // Must precede any `keybinder_bind`; startup runs before the set-up hook, which may bind
  // shortcuts.
  keybinder_init();
}

int GtkShell::command_line_cb(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  int argc = 0;
  GHeld<gchar*, g_strfreev> argv(g_application_command_line_get_arguments(command_line, &argc));
  std::vector<std::string> args(argv.get(), argv.get() + argc);
  if (!g_application_command_line_get_is_remote(command_line) && !self->launched_) {
    self->first_launch(args);
    return 0;
  }
  // A later launch: its deep links go to the deep-link listener, the rest to the hand-over.
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  // The first argument is the program's path and is left out of the split; an empty list has none
  // to skip. For {prog, link, x}, with `link` in a configured scheme, the listener gets a JSON
  // array holding `link` and the hook gets {prog, x}.
  platform::LaunchArguments later = platform::split_launch_arguments(
      std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
      self->config_->deep_link_schemes);
  if (!later.deep_links.empty() && self->deep_link_listener_) {
    self->deep_link_listener_(dump_compact(json(later.deep_links)));
  }
  if (self->hooks_.second_instance) {
    std::vector<std::string> argv = {args.empty() ? std::string() : args.front()};
    argv.insert(argv.end(), later.start_arguments.begin(), later.start_arguments.end());
    self->hooks_.second_instance(std::move(argv),
                                 cwd ? std::filesystem::path(cwd) : std::filesystem::path());
  }
  return 0;
}

void GtkShell::first_launch(const std::vector<std::string>& args) {
  // Set before anything can fail, so later launches take the other branch and `run` goes on to its
  // own exit code.
  launched_ = true;
  launch_ = platform::split_launch_arguments(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
                                   config_->deep_link_schemes);
  gtk_window_set_default_icon(pixbuf_of(config_->default_icon).get());

  // A page can send commands once it loads, so the pool and the web context come before the first
  // window.
  create_worker_pool();
  create_web_context();

  // A failed window is only logged and set-up still runs, whereas a failed set-up ends the program
  // with code 1.
  if (auto built = build_window(config_->main_window); !built) {
    log_line("run", "the main window could not be built", built.error());
  }
  if (hooks_.setup) {
    if (auto set_up = hooks_.setup(); !set_up) {
      log_line("run", "set-up failed", set_up.error());
      exit_code_ = 1;
      g_application_quit(G_APPLICATION(app_.get()));
    }
  }
}

void GtkShell::shutdown_cb(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Runs before `g_application_run` returns, so the hook also precedes a restart.
  if (self->launched_ && self->hooks_.exit) self->hooks_.exit();
}

void GtkShell::post(std::function<void()> task) { queue_.post(std::move(task)); }

void GtkShell::emit(std::string event, json payload) {
  post([this, event = std::move(event), payload = std::move(payload)] { hub_.emit(event, payload); });
}

void GtkShell::emit_to(std::string label, std::string event, json payload, platform::Delivery delivery) {
  post([this, label = std::move(label), event = std::move(event), payload = std::move(payload),
        delivery] { hub_.emit_to(label, event, payload, delivery); });
}

void GtkShell::notify(std::string title, std::string body) {
  post([this, title = std::move(title), body = std::move(body)] {
    if (!app_) return;
    auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(title.c_str()));
    g_notification_set_body(notification.get(), body.c_str());
    // Without an id, a notification does not replace an earlier one.
    g_application_send_notification(G_APPLICATION(app_.get()), nullptr, notification.get());
  });
}

// Returns before the loop has quit. Quitting ends the loop despite the hold taken at startup.
void GtkShell::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    if (app_) g_application_quit(G_APPLICATION(app_.get()));
  });
}

void GtkShell::restart(std::filesystem::path program) {
  post([this, program = std::move(program)] {
    restart_program_ = program;
    restart_ = true;
    exit_code_ = 0;
    if (app_) g_application_quit(G_APPLICATION(app_.get()));
  });
}

GtkShell::WebWindow* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::has_window(std::string_view label) { return find(label) != nullptr; }

// Here and in the window calls below, a label without a window is ignored.
void GtkShell::show_window(std::string_view label) {
  if (auto* w = find(label)) gtk_widget_show(GTK_WIDGET(w->window));
}

void GtkShell::unminimize_window(std::string_view label) {
  if (auto* w = find(label)) gtk_window_deiconify(w->window);
}

void GtkShell::focus_window(std::string_view label) {
  if (auto* w = find(label)) {
    gtk_window_present(w->window);
    // Raising the window is not enough: the web view needs the focus for typing to reach the page.
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }
}

void GtkShell::hide_window(std::string_view label) {
  if (auto* w = find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
}

void GtkShell::close_window(std::string_view label) {
  // This asks for a close as the window's own button does, so `hide_on_close` can still turn it
  // into hiding.
  if (auto* w = find(label)) gtk_window_close(w->window);
}

Status GtkShell::open_url(std::string_view url) {
  // A string_view need not end in a null, which the C call requires.
  const std::string text(url);
  GErrorHolder error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), desktop_launch_context().get(), error.out())) {
    return fail(error.message());
  }
  return {};
}

// Keybinder keeps the bare pointer, so the function lives on the heap, where growth of
// `shortcuts_` does not move it. If binding fails, nothing is stored and the function is freed on
// return.
Status GtkShell::bind_global_shortcut(std::string accelerator, std::function<void()> on_press) {
  auto handler = std::make_unique<std::function<void()>>(std::move(on_press));
  if (!keybinder_bind(accelerator.c_str(), shortcut_cb, handler.get())) {
    return fail("the shortcut " + accelerator + " could not be registered");
  }
  shortcuts_.push_back(std::move(handler));
  return {};
}

}  // namespace korvane::gtk
