// The least program on the desktop stack, measured from outside beside korvane: one GTK window,
// one WebKitGTK view that loads a tiny page from a custom scheme, and a script-message bridge.
// The page sends one message at load; the answer goes back through the same reply call the
// program's bridge uses. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kScheme = "floor-app";
constexpr const char* kChannel = "floor";
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head>
<body><p id="answer">…</p><script>
window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ command: 'ping', args: {} }))
  .then((text) => { document.getElementById('answer').textContent = JSON.parse(text).ok; });
</script></body></html>
)";

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer) {
  const auto size = static_cast<gssize>(std::strlen(kPage));
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, size, nullptr);
  webkit_uri_scheme_request_finish(request, stream, size, "text/html");
  g_object_unref(stream);
}

gboolean script_message_cb(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":"pong"})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, scheme_request_cb, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor",
                   G_CALLBACK(script_message_cb), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view keeps it

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 820);  // the size of korvane's main window
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor-app://localhost/index.html");
  gtk_main();
  return 0;
}
