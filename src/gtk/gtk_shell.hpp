#pragma once
/// The Shell on GTK 3 and WebKitGTK: one GtkApplication (single instance over the session bus),
/// one web context serving the program's scheme, a window with a web view per label, the IPC
/// bridge into each page, and the platform services.
///
/// Use: install the hooks, then `run` builds the application from the built-in configuration,
/// starts the services (termination signals, global shortcuts) and runs the event loop until an
/// exit is asked for.
///
/// Threads: see platform/shell.hpp. Command handlers run on a worker pool that grows as needed;
/// their answers go back to the page from the main loop. Posted tasks and events reach the main
/// loop in batches (platform/event_batch.hpp).

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "gtk/holders.hpp"
#include "platform/answer_parts.hpp"
#include "platform/event_batch.hpp"
#include "platform/event_hub.hpp"
#include "platform/launch_arguments.hpp"
#include "platform/shell.hpp"

namespace korvane::gtk {

/// The icon's pixels as a pixbuf.
GObjectPtr<GdkPixbuf> pixbuf_of(const config::Icon& icon);

/// What the desktop starts a program for this one with: the user's environment, without what
/// the program set only for WebKit's processes.
GObjectPtr<GAppLaunchContext> desktop_launch_context();

/// What the program plugs into the shell.
struct ShellHooks {
  /// Runs once on the main thread after the main window exists; an error ends the program.
  std::function<Status()> setup;
  /// A second launch: its arguments (own path first) and working folder. Main thread.
  std::function<void(std::vector<std::string> argv, std::filesystem::path cwd)> second_instance;
  /// A close request on a window: true hides it instead of closing. Main thread.
  std::function<bool(const std::string& label)> hide_on_close;
  /// The exit event, on the main thread, before the process ends.
  std::function<void()> exit;
  /// Any command from a page that is not the framework's own, on a worker thread: the answer, or
  /// nothing for an unknown name. An answer given as JSON text made beforehand lands in `text`
  /// (the answer's value then stands for nothing), so that it is not copied. `repeated_keys`
  /// names the keys the arguments' text gave twice.
  std::function<std::optional<Result<ordered_json>>(const std::string& command, const json& args,
                                                    const std::vector<JsonKeyPath>& repeated_keys,
                                                    const std::string& window,
                                                    std::shared_ptr<const std::string>* text)>
      invoke;
};

class GtkShell final : public platform::Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  void install(ShellHooks hooks) { hooks_ = std::move(hooks); }

  /// Builds the application and runs its event loop; returns the exit code that was asked for.
  /// A second launch hands over to the first and returns at once.
  int run(const config::AppConfig& config, int argc, char** argv);

  // platform::Shell
  void post(std::function<void()> task) override;
  void emit(std::string event, json payload) override;
  void emit_to(std::string label, std::string event, json payload,
               platform::Delivery delivery = platform::Delivery::HoldUntilListened) override;
  void notify(std::string title, std::string body) override;
  void exit(int code) override;
  void restart(std::filesystem::path program) override;
  std::vector<std::string> start_arguments() override { return launch_.start_arguments; }
  std::vector<std::string> launch_deep_links() override { return launch_.deep_links; }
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
  Status create_tray(const platform::TraySpec& spec, std::function<void(const std::string& id)> on_menu,
                     std::function<void(const platform::TrayIconEvent& event)> on_icon) override;
  void listen_deep_links(std::function<void(const std::string& payload)> listener) override {
    deep_link_listener_ = std::move(listener);
  }

  /// One window with its web view. Lives from its build until its GtkWindow is destroyed.
  struct WebWindow {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;  ///< owned by GTK (toplevel)
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool drag_inside = false;
    bool drop_pending = false;
    guint leave_source = 0;
  };

 private:
  // gtk_shell.cpp
  static void startup_cb(GApplication*, gpointer self);
  static int command_line_cb(GApplication*, GApplicationCommandLine*, gpointer self);
  static void shutdown_cb(GApplication*, gpointer self);
  void start_services();
  void first_launch(const std::vector<std::string>& args);

  // web_view.cpp
  void create_web_context();
  void compile_content_filter();
  void content_filter_ready(WebKitUserContentFilter* filter, const char* error);
  void load_page(WebWindow& w);
  WebWindow* find(std::string_view label);
  static void scheme_request_cb(WebKitURISchemeRequest*, gpointer self);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer window);
  static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer window);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer window);
  static gboolean permission_request_cb(WebKitWebView*, WebKitPermissionRequest*, gpointer window);
  static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer window);
  static void destroy_cb(GtkWidget*, gpointer window);
  static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* automation_create_view_cb(WebKitAutomationSession*, gpointer self);
  static void automation_will_close_cb(WebKitAutomationSession*, gpointer self);
  static gboolean drag_motion_cb(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer window);
  static void drag_leave_cb(GtkWidget*, GdkDragContext*, guint, gpointer window);
  static gboolean drag_drop_cb(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer window);
  static void drag_data_received_cb(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*,
                                    guint, guint, gpointer window);

  // menus.cpp
  static void menu_action_cb(GSimpleAction* action, GVariant*, gpointer self);
  static void tray_item_cb(GtkMenuItem* item, gpointer self);
  void watch_tray_activation(std::function<void(const platform::TrayIconEvent& event)> on_icon);
  WebWindow* active_window();

  // bridge.cpp
  void create_worker_pool();
  static gboolean script_message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer window);
  static void worker_cb(gpointer job, gpointer self);
  void deliver_batch(const std::string& label, std::string events);
  /// Hands every window its waiting batch, then gives freed memory back once after large ones.
  void flush_batches();
  static gboolean run_queue_cb(gpointer self);
  void send_batches_or_wait();
  static gboolean batch_timer_cb(gpointer self);
  friend struct FrameworkCommands;  // the framework's own commands, answered on the main loop

  ShellHooks hooks_;
  const config::AppConfig* config_ = nullptr;
  platform::LaunchArguments launch_;
  bool launched_ = false;
  int exit_code_ = 0;
  bool restart_ = false;
  /// What a restart starts: the program's own file, as found at start-up, unless a restart names
  /// another.
  std::filesystem::path restart_program_;

  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> settings_;
  WebKitUserContentFilter* content_filter_ = nullptr;  ///< set once compiled
  bool content_filter_settled_ = false;
  std::vector<std::string> pending_loads_;  ///< labels waiting for the content filter
  GThreadPool* pool_ = nullptr;
  platform::MainLoopQueue queue_;
  platform::EventBatches batches_;
  platform::EventHub hub_;
  platform::AnswerParts answer_parts_;  ///< long answers on their way into the pages
  guint batch_timer_ = 0;  ///< sends the batches a run left collected, once they are due
  bool trim_after_flush_ = false;  ///< a batch this flush handed over was large
  bool start_trim_planned_ = false;  ///< the allocator's trim after the first page has loaded
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<std::function<void()>>> shortcuts_;
  std::function<void(const std::string& payload)> deep_link_listener_;
  platform::AboutInfo about_;
  GObjectPtr<GMenu> menu_bar_;
  GObjectPtr<GtkWidget> tray_menu_;
  GObjectPtr<GObject> tray_;  ///< the AppIndicator
  std::function<void(const std::string& id)> tray_menu_handler_;
  /// The bus filter that takes the host's "Activate" of the tray icon, and its connection.
  guint tray_activate_filter_ = 0;
  GObjectPtr<GDBusConnection> tray_bus_;
};

}  // namespace korvane::gtk
