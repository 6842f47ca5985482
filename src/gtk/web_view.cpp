// The web side of the shell: the web context with the program's scheme, the windows and their
// views, navigation lock, automation and file drops.
#include <libsoup/soup.h>
#include <malloc.h>

#include <utility>

#include "base/log.hpp"
#include "config/asset_store.hpp"
#include "config/permissions.hpp"
#include "gtk/bridge_script.hpp"
#include "gtk/gtk_shell.hpp"
#include "platform/bridge_message.hpp"
#include "platform/folders.hpp"

namespace korvane::gtk {
namespace {

const std::string kScheme(config::kAppScheme);
constexpr const char* kBridgeChannel = "korvane";
// Seconds after the first page has loaded until start-up's freed memory is given back.
constexpr guint kStartTrimSeconds = 10;

// Remote and local-file loads are blocked below the page, whatever a page asks for; the
// program's own scheme, data: and blob: stay open.
constexpr const char* kContentRules = R"([
  {"trigger": {"url-filter": "^https?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftp:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^file:"}, "action": {"type": "block"}}
])";

// The rules' own checksum names the compiled filter: a start finds the one its rules make and
// compiles them only when there is none yet (a first start, new rules), instead of every time.
const std::string& content_filter_identifier() {
  static const std::string identifier = [] {
    GText checksum(g_compute_checksum_for_string(G_CHECKSUM_SHA256, kContentRules, -1));
    return "korvane-remote-block-" + std::string(checksum.get(), 16);
  }();
  return identifier;
}

std::string page_uri(const std::string& page) {
  std::string uri(config::kAppOrigin);
  uri += '/';
  uri += page;
  return uri;
}

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

// A drag of files from outside the program; drags inside a page stay with the page.
bool is_outside_file_drag(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr && offers_uri_list(context);
}

}  // namespace

void GtkShell::create_web_context() {
  const auto data_dir = platform::app_dir(platform::AppDirKind::Data) / "webview";
  const auto cache_dir = platform::app_dir(platform::AppDirKind::Cache) / "webview";
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));

  // The pages are the program's own, served from memory and never browsed back to: WebKit's
  // caches of resources and earlier pages would only hold copies of what the asset store has.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), kScheme.c_str(), scheme_request_cb, this,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_.get()), kScheme.c_str());

  if (launch_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(automation_started_cb), this);
  }

  settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings_.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings_.get(), FALSE);
  // The meeting recorder captures the microphone; the permission request decides which page
  // gets it. Test runs record from WebKit's mock devices instead of the machine's.
  webkit_settings_set_enable_media_stream(settings_.get(), TRUE);
  webkit_settings_set_enable_webaudio(settings_.get(), TRUE);
  if (launch_.automation) webkit_settings_set_enable_mock_capture_devices(settings_.get(), TRUE);

  compile_content_filter();
}

void GtkShell::compile_content_filter() {
  const auto store_dir = platform::app_dir(platform::AppDirKind::Cache) / "webview" / "content-filters";
  auto* store = webkit_user_content_filter_store_new(store_dir.c_str());
  const std::string& identifier = content_filter_identifier();
  webkit_user_content_filter_store_load(
      store, identifier.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The store's reference from its creation goes here; a save keeps the store meanwhile.
        auto store = GObjectPtr<WebKitUserContentFilterStore>::adopt(WEBKIT_USER_CONTENT_FILTER_STORE(source));
        auto* self = static_cast<GtkShell*>(data);
        GErrorHolder missing;
        if (auto* filter = webkit_user_content_filter_store_load_finish(store.get(), result, missing.out())) {
          return self->content_filter_ready(filter, nullptr);
        }
        GHeld<GBytes, g_bytes_unref> rules(
            g_bytes_new_static(kContentRules, std::char_traits<char>::length(kContentRules)));
        webkit_user_content_filter_store_save(
            store.get(), content_filter_identifier().c_str(), rules.get(), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              GErrorHolder error;
              auto* filter = webkit_user_content_filter_store_save_finish(
                  WEBKIT_USER_CONTENT_FILTER_STORE(source), result, error.out());
              static_cast<GtkShell*>(data)->content_filter_ready(filter, error.message());
            },
            self);
      },
      this);
}

void GtkShell::content_filter_ready(WebKitUserContentFilter* filter, const char* error) {
  content_filter_ = filter;
  if (!content_filter_) {
    // The pages' content security policy still keeps remote resources out.
    log_line("compile_content_filter", "the remote-load filter could not be compiled", error ? error : "");
  }
  content_filter_settled_ = true;
  for (const auto& label : std::exchange(pending_loads_, {})) {
    if (auto* w = find(label)) load_page(*w);
  }
}

void GtkShell::load_page(WebWindow& w) {
  if (!content_filter_settled_) {
    pending_loads_.push_back(w.label);
    return;
  }
  if (content_filter_) webkit_user_content_manager_add_filter(w.content, content_filter_);
  const char* page = static_cast<const char*>(g_object_get_data(G_OBJECT(w.view), "korvane-page"));
  webkit_web_view_load_uri(w.view, page_uri(page ? page : "index.html").c_str());
}

Status GtkShell::build_window(const platform::WindowSpec& spec) {
  if (has_window(spec.label)) return fail("a window labelled " + spec.label + " exists already");
  if (!context_) return fail("the web context is not ready");

  auto owned = std::make_unique<WebWindow>();
  WebWindow& w = *owned;
  w.shell = this;
  w.label = spec.label;

  // Held here until the view keeps it; the window only borrows it.
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  w.content = content.get();
  const char* allow[] = {"korvane-app://localhost/*", nullptr};
  GHeld<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(w.content, script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kBridgeChannel,
                                                                          nullptr);
  g_signal_connect(w.content, "script-message-with-reply-received::korvane",
                   G_CALLBACK(script_message_cb), &w);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                        "user-content-manager", w.content, "settings",
                                        settings_.get(), "is-controlled-by-automation",
                                        launch_.automation ? TRUE : FALSE, nullptr));
  content.reset();  // the view keeps it
  g_object_set_data_full(G_OBJECT(w.view), "korvane-page", g_strdup(spec.page.c_str()), g_free);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(decide_policy_cb), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(create_cb), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(load_changed_cb), &w);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(permission_request_cb), &w);
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(drag_motion_cb), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(drag_leave_cb), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(drag_drop_cb), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(drag_data_received_cb), &w);

  // An application window, so that the application's menu bar can show in it.
  w.window = GTK_WINDOW(g_object_new(GTK_TYPE_APPLICATION_WINDOW, "show-menubar",
                                     spec.menu_bar ? TRUE : FALSE, nullptr));
  gtk_window_set_title(w.window, spec.title.c_str());
  gtk_window_set_default_size(w.window, spec.width, spec.height);
  if (spec.min_width && spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = *spec.min_width;
    hints.min_height = *spec.min_height;
    gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w.window, spec.decorated);
  if (spec.always_on_top) {
    gtk_window_set_keep_below(w.window, FALSE);
    gtk_window_set_keep_above(w.window, TRUE);
  }
  if (spec.centered) gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // The page's fields take the keys as soon as the window is shown.
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  gtk_application_add_window(app_.get(), w.window);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(delete_event_cb), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(destroy_cb), &w);

  hub_.add_window(w.label);
  windows_.emplace(w.label, std::move(owned));
  gtk_widget_show_all(GTK_WIDGET(w.window));
  load_page(w);
  return {};
}

void GtkShell::scheme_request_cb(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!config::is_app_page(uri ? uri : "")) {
    GHeld<GError, g_error_free> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  config::AssetResponse asset = config::serve_asset(path && *path ? path : "/");

  auto* body = new std::string(std::move(asset.body));
  GHeld<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), asset.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && config::is_app_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user follows opens in the desktop's browser (or mail, phone) instead.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      config::opener_allows(w->shell->config_->permissions, target)) {
    if (auto opened = w->shell->open_url(target); !opened) {
      log_line("decide_policy", "the link could not be opened", opened.error());
    }
  }
  return TRUE;
}

GtkWidget* GtkShell::create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never get windows of their own; decide-policy has handled the link
}

gboolean GtkShell::permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request,
                                         gpointer) {
  // The microphone, and nothing else, for the program's own pages only.
  const char* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && uri && config::is_app_page(uri)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

void GtkShell::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // A new document: the old page's listeners are gone, what is held waits for the new one.
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->shell->hub_.page_reset(w->label);
    w->shell->answer_parts_.drop_window(w->label);
  }
  // Start-up frees much of what it allocated (the pages' first commands on the workers, the
  // assets read for them), and the allocator keeps those blocks: at idle they are only held. Once
  // the first page and the views it loads after its first paint have had time to settle, the
  // freed memory is given back, once.
  if (event == WEBKIT_LOAD_FINISHED && !std::exchange(w->shell->start_trim_planned_, true)) {
    g_timeout_add_seconds(kStartTrimSeconds, [](gpointer) -> gboolean {
      malloc_trim(0);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
}

gboolean GtkShell::delete_event_cb(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (w->shell->hooks_.hide_on_close && w->shell->hooks_.hide_on_close(w->label)) {
    gtk_widget_hide(widget);
    return TRUE;
  }
  return FALSE;
}

void GtkShell::destroy_cb(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  GtkShell* self = w->shell;
  if (w->leave_source) g_source_remove(w->leave_source);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  self->hub_.remove_window(w->label);
  self->answer_parts_.drop_window(w->label);
  std::erase(self->pending_loads_, w->label);
  if (auto it = self->windows_.find(w->label); it != self->windows_.end()) self->windows_.erase(it);
}

void GtkShell::automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  GHeld<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), self->config_->product_name.c_str());
  const auto& version = self->config_->version;
  webkit_application_info_set_version(info.get(), version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view_cb), self);
  g_signal_connect(session, "will-close", G_CALLBACK(automation_will_close_cb), self);
}

WebKitWebView* GtkShell::automation_create_view_cb(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  auto* main = self->find(self->config_->main_window.label);
  return main ? main->view : nullptr;
}

void GtkShell::automation_will_close_cb(WebKitAutomationSession*, gpointer data) {
  static_cast<GtkShell*>(data)->exit(0);
}

gboolean GtkShell::drag_motion_cb(GtkWidget*, GdkDragContext* context, gint, gint,
                                  guint time, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (!is_outside_file_drag(context)) return FALSE;
  if (w->leave_source) {
    g_source_remove(w->leave_source);
    w->leave_source = 0;
  }
  if (!w->drag_inside) {
    w->drag_inside = true;
    w->shell->hub_.emit_to(w->label, "drag-enter", json::object(), platform::Delivery::DropUnlessListened);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkShell::drag_leave_cb(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (!w->drag_inside) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK reports a leave right before every drop; only a leave without a drop reaches the page.
  if (w->leave_source) g_source_remove(w->leave_source);
  w->leave_source = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* w = static_cast<WebWindow*>(data);
        w->leave_source = 0;
        w->drag_inside = false;
        w->shell->hub_.emit_to(w->label, "drag-leave", json::object(), platform::Delivery::DropUnlessListened);
        return G_SOURCE_REMOVE;
      },
      w);
}

gboolean GtkShell::drag_drop_cb(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (!w->drag_inside) return FALSE;
  if (w->leave_source) {
    g_source_remove(w->leave_source);
    w->leave_source = 0;
  }
  w->drop_pending = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkShell::drag_data_received_cb(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                     GtkSelectionData* selection, guint, guint time,
                                     gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (!w->drop_pending) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  w->drop_pending = false;
  w->drag_inside = false;
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  std::vector<std::string> paths;
  if (raw && length > 0) {
    paths = platform::paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), length));
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) {
    w->shell->hub_.emit_to(w->label, "drag-drop", json{{"paths", paths}},
                           platform::Delivery::DropUnlessListened);
  } else {
    w->shell->hub_.emit_to(w->label, "drag-leave", json::object(), platform::Delivery::DropUnlessListened);
  }
}

}  // namespace korvane::gtk
