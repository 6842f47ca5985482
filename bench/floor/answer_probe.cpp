// Preloaded (LD_PRELOAD) into a program on the GTK + WebKitGTK stack by bench/outside; the
// program itself is unchanged. It notes, in files named by the environment:
//   KORVANE_ANSWER_PROBE  the monotonic time of the program's first script-message reply, its
//                         first answered command;
//   KORVANE_PAINT_PROBE   the wall-clock time (ms since the epoch) of the first contentful paint
//                         of the first page the program loads, or "none";
//   KORVANE_IPC_PROBE     with KORVANE_IPC_CALL (a script expression giving an array of
//                         functions, each making one round trip through the program's bridge):
//                         KORVANE_IPC_AFTER seconds after that page has loaded, for each, the
//                         median of the mean round trips of batches of sequential calls, in µs,
//                         as the page itself times them. KORVANE_IPC_PROBE.started is
//                         written as they begin.
// The preload and these variables are dropped from the environment at once, so the program's
// children run without them.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

using ReturnValue = void (*)(WebKitScriptMessageReply* reply, JSCValue* value);
using LoadUri = void (*)(WebKitWebView* view, const gchar* uri);

// Plain character arrays: the constructor below may run before the library's own initialisers.
char g_answer_path[4096];
char g_paint_path[4096];
char g_ipc_path[4096];
char* g_ipc_call;
double g_ipc_after = 5;

void take(const char* name, char* into, std::size_t size) {
  if (const char* value = std::getenv(name)) std::snprintf(into, size, "%s", value);
  unsetenv(name);
}

__attribute__((constructor)) void take_settings() {
  take("KORVANE_ANSWER_PROBE", g_answer_path, sizeof g_answer_path);
  take("KORVANE_PAINT_PROBE", g_paint_path, sizeof g_paint_path);
  take("KORVANE_IPC_PROBE", g_ipc_path, sizeof g_ipc_path);
  if (const char* call = std::getenv("KORVANE_IPC_CALL")) g_ipc_call = strdup(call);
  unsetenv("KORVANE_IPC_CALL");
  if (const char* after = std::getenv("KORVANE_IPC_AFTER")) g_ipc_after = std::atof(after);
  unsetenv("KORVANE_IPC_AFTER");
  unsetenv("LD_PRELOAD");
}

// The runner reads a file once it ends in a newline.
void write_line(const char* path, const std::string& text) {
  if (!path[0]) return;
  const std::string line = text + "\n";
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) {
    // Nothing to do: the runner sees no figure and says so.
  }
  ::close(fd);
}

void note_time() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(now.tv_sec), now.tv_nsec);
  write_line(g_answer_path, text);
}

constexpr const char* kPaintScript = R"JS(
const seen = () => performance.getEntriesByName('first-contentful-paint')[0];
const entry = seen() || await new Promise((resolve) => {
  new PerformanceObserver(() => { if (seen()) resolve(seen()); }).observe({ type: 'paint', buffered: true });
  setTimeout(() => resolve(null), 60000);
});
return entry ? String(performance.timeOrigin + entry.startTime) : 'none';
)JS";

// Batches of sequential calls, timed in the page: its clock may be coarse, a batch is not.
// Each call kind in turn; the figures are joined by spaces.
constexpr const char* kIpcScript = R"JS(
const figures = [];
for (const call of (%s)) {
  for (let i = 0; i < 100; i++) await call();
  const means = [];
  for (let batch = 0; batch < 20; batch++) {
    const began = performance.now();
    for (let i = 0; i < 100; i++) await call();
    means.push((performance.now() - began) * 1000 / 100);
  }
  means.sort((a, b) => a - b);
  figures.push(((means[9] + means[10]) / 2).toFixed(1));
}
return figures.join(' ');
)JS";

std::string text_of(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string text;
  if (value) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
    g_object_unref(value);
  } else {
    text = std::string("error ") + (error ? error->message : "");
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    g_clear_error(&error);
  }
  return text;
}

void run_script(WebKitWebView* view, const std::string& body, const char* path) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        write_line(static_cast<const char*>(data), text_of(source, result));
      },
      const_cast<char*>(path));
}

gboolean measure_ipc(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  std::string body(std::char_traits<char>::length(kIpcScript) + std::strlen(g_ipc_call), '\0');
  body.resize(std::snprintf(body.data(), body.size() + 1, kIpcScript, g_ipc_call));
  // The runner takes the programs' CPU time from here to the figures.
  write_line((std::string(g_ipc_path) + ".started").c_str(), "started");
  run_script(view, body, g_ipc_path);
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(load_changed), nullptr);
  if (g_paint_path[0]) run_script(view, kPaintScript, g_paint_path);
  if (g_ipc_path[0] && g_ipc_call) {
    g_timeout_add(static_cast<guint>(g_ipc_after * 1000), measure_ipc, g_object_ref(view));
  }
}

}  // namespace

extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  static const auto next =
      reinterpret_cast<ReturnValue>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value"));
  static std::atomic<bool> noted{false};
  next(reply, value);
  if (!noted.exchange(true)) note_time();
}

// The first page loaded is the one measured: the main window's.
extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static const auto next = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  static bool first = true;
  if (std::exchange(first, false)) {
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  }
  next(view, uri);
}
