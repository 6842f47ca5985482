// The IPC bridge: calls from pages, checked against the permission set, the framework's own
// commands (a table below) on the main loop, every other name on the worker pool for the
// program's dispatcher, answers and events back into the pages.
#include <malloc.h>

#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "base/log.hpp"
#include "config/permissions.hpp"
#include "core/args.hpp"
#include "gtk/gtk_shell.hpp"
#include "platform/bridge_message.hpp"

namespace korvane::gtk {
namespace {

// A batch this large is followed by giving the freed memory back to the system.
constexpr std::size_t kLargeBatchBytes = std::size_t{1} << 20;

/// The page's pending answer. Main thread only: refs are taken and dropped there.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, platform::AnswerParts& parts,
            std::string window)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>::ref(context)),
        parts_(&parts),
        window_(std::move(window)) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  PageReply(PageReply&& other) noexcept = default;
  ~PageReply() { release(); }

  void answer(const Result<ordered_json>& result) { answer_text(platform::encode_bridge_answer(result)); }
  void answer(const json& value) { answer(Result<ordered_json>(ordered_json(value))); }

  /// An answer already encoded; a long one goes over in parts.
  void answer_text(std::string text) {
    if (reply_) answer_bytes(parts_->hand_over(window_, std::move(text)));
  }

  /// An answer whose value is JSON text made beforehand, shared and not copied.
  void answer_value(std::shared_ptr<const std::string> value) {
    if (reply_) answer_bytes(parts_->hand_over_value(window_, std::move(value)));
  }

  /// Bytes as they are: a part of a long answer.
  void answer_bytes(std::string_view bytes) {
    if (!reply_) return;
    GHeld<GBytes, g_bytes_unref> held(g_bytes_new_static(bytes.data(), bytes.size()));
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(context_.get(), held.get()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    release();
  }

  /// Rejects the page's promise with `text`.
  void reject(const std::string& text) {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_.get(), text.c_str());
    release();
  }

 private:
  void release() {
    reply_.reset();
    context_.reset();
  }

  GHeld<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GObjectPtr<JSCContext> context_;
  platform::AnswerParts* parts_;
  std::string window_;
};

Result<ordered_json> unknown(const std::string& command) {
  return fail("Command " + command + " not found");
}

Result<ordered_json> null_answer() { return ordered_json(nullptr); }

// The window a page names in a window command, if any; the policy decides what it counts for.
std::string requested_label(const core::ArgReader& args) {
  const json* label = args.find("label");
  return label && label->is_string() ? label->get<std::string>() : std::string();
}

template <class T>
bool read_into(const Result<T>& read, PageReply& reply) {
  if (read) return true;
  reply.answer(Error{read.error()});
  return false;
}

// The file manager shows the items; without one, the folder of the first opens.
void reveal_paths(const std::vector<std::string>& paths) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (uri) g_variant_builder_add(&uris, "s", uri.get());
  }
  auto* first = new std::string(paths.empty() ? "" : paths.front());
  g_dbus_connection_call(
      g_application_get_dbus_connection(g_application_get_default()),
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> path(static_cast<std::string*>(data));
        GErrorHolder error;
        GHeld<GVariant, g_variant_unref> answer(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (answer) return;
        const auto folder = config::reveal_fallback_folder(*path);
        if (!folder) return;
        GText uri(g_filename_to_uri(folder->c_str(), nullptr, nullptr));
        if (uri) g_app_info_launch_default_for_uri(uri.get(), desktop_launch_context().get(), nullptr);
      },
      first);
}

}  // namespace

/// One call from a page: a program command on its way to the pool, or a framework command on
/// the main loop.
struct PageCall {
  std::string label;
  std::string command;
  json args;
  std::unique_ptr<PageReply> reply;
  std::vector<JsonKeyPath> repeated_keys;
};

/// The framework's own commands, answered on the main loop. Each reads its arguments in the
/// order of its row; the first that cannot be read is the answer.
struct FrameworkCommands {
  using Handler = void (*)(GtkShell& shell, PageCall& call, const core::ArgReader& args);

  static const Handler* find(std::string_view name) {
    static const std::unordered_map<std::string_view, Handler> table = {
        {"app.version", app_version},
        {"answer.part", answer_part},
        {"answer.forget", answer_forget},
        // Events between pages.
        {"event.listen", event_listen},
        {"event.unlisten", event_unlisten},
        {"event.emit_to", event_emit_to},
        // The calling window.
        {"window.close", window_close},
        {"window.hide", window_hide},
        // The desktop.
        {"opener.open_url", open_url},
        {"opener.reveal", reveal},
        {"dialog.open", dialog_open},
        {"dialog.save", dialog_save},
        {"process.exit", process_exit},
        {"process.restart", process_restart},
    };
    const auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
  }

  static void app_version(GtkShell& shell, PageCall& call, const core::ArgReader&) {
    call.reply->answer(json(shell.config_->version_text));
  }

  // Its failures reject: the page joins what it gets, so an error text must not look like a part.
  static void answer_part(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    auto id = args.u64("id");
    if (!id) return call.reply->reject(id.error());
    auto index = args.u64("index");
    if (!index) return call.reply->reject(index.error());
    auto part = shell.answer_parts_.part(call.label, *id, *index);
    if (!part) return call.reply->reject(part.error());
    call.reply->answer_bytes(part->bytes);
  }

  // The page could not build a value on the text it keeps: the next ones come whole.
  static void answer_forget(GtkShell& shell, PageCall& call, const core::ArgReader&) {
    shell.answer_parts_.forget_kept(call.label);
    call.reply->answer(null_answer());
  }

  static void event_listen(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    auto event = args.string("event");
    if (!read_into(event, *call.reply)) return;
    auto id = args.u64("id");
    if (!read_into(id, *call.reply)) return;
    call.reply->answer(null_answer());
    shell.hub_.listen(call.label, *event, *id);
  }

  static void event_unlisten(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    auto id = args.u64("id");
    if (!read_into(id, *call.reply)) return;
    shell.hub_.unlisten(call.label, *id);
    call.reply->answer(null_answer());
  }

  static void event_emit_to(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    auto target = args.string("target");
    if (!read_into(target, *call.reply)) return;
    auto event = args.string("event");
    if (!read_into(event, *call.reply)) return;
    auto payload = args.value("payload");
    if (!read_into(payload, *call.reply)) return;
    shell.hub_.emit_to(*target, *event, *payload);
    call.reply->answer(null_answer());
  }

  static void window_close(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    call.reply->answer(null_answer());
    shell.close_window(config::window_command_target(call.label, requested_label(args)));
  }

  static void window_hide(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    call.reply->answer(null_answer());
    shell.hide_window(config::window_command_target(call.label, requested_label(args)));
  }

  static void open_url(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    auto url = args.string("url");
    if (!read_into(url, *call.reply)) return;
    if (auto allowed = config::check_opener_url(shell.config_->permissions, *url); !allowed) {
      return call.reply->answer(Error{allowed.error()});
    }
    auto opened = shell.open_url(*url);
    call.reply->answer(opened ? null_answer() : Result<ordered_json>(fail(opened.error())));
  }

  static void reveal(GtkShell&, PageCall& call, const core::ArgReader& args) {
    auto paths = args.string_list("paths");
    if (!read_into(paths, *call.reply)) return;
    reveal_paths(*paths);
    call.reply->answer(null_answer());
  }

  static void dialog_open(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    file_dialog(shell, call, args, false);
  }
  static void dialog_save(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    file_dialog(shell, call, args, true);
  }

  static void file_dialog(GtkShell& shell, PageCall& call, const core::ArgReader& args, bool save) {
    auto multiple = args.optional_boolean("multiple");
    if (!read_into(multiple, *call.reply)) return;
    auto directory = args.optional_boolean("directory");
    if (!read_into(directory, *call.reply)) return;
    auto title = args.optional_string("title");
    if (!read_into(title, *call.reply)) return;
    auto default_path = args.optional_string("defaultPath");
    if (!read_into(default_path, *call.reply)) return;

    const GtkFileChooserAction action =
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (directory->value_or(false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkShell::WebWindow* w = shell.find(call.label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title->value_or("").c_str(), w ? w->window : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, !save && multiple->value_or(false));
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (*default_path) {
      const std::filesystem::path path(**default_path);
      if (save && !path.has_parent_path()) {
        gtk_file_chooser_set_current_name(chooser, path.c_str());
      } else if (save) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
      }
    }
    auto* pending = new PageCall(std::move(call));
    g_object_set_data_full(G_OBJECT(dialog), "korvane-call", pending,
                           [](gpointer p) { delete static_cast<PageCall*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer) {
      // The dialog's own reference, taken at its creation, goes when its answer is given.
      auto held = GObjectPtr<GtkNativeDialog>::adopt(native);
      auto* call = static_cast<PageCall*>(g_object_get_data(G_OBJECT(native), "korvane-call"));
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      json answer = nullptr;  // cancelled
      if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> chosen;
        GTextList files(gtk_file_chooser_get_filenames(chooser));
        for (GSList* item = files.get(); item; item = item->next) {
          chosen.emplace_back(static_cast<char*>(item->data));
        }
        if (gtk_file_chooser_get_select_multiple(chooser)) {
          answer = chosen;
        } else if (!chosen.empty()) {
          answer = chosen.front();
        }
      }
      call->reply->answer(answer);
    }), nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  static void process_exit(GtkShell& shell, PageCall& call, const core::ArgReader& args) {
    auto code = args.i64("code");
    if (!read_into(code, *call.reply)) return;
    call.reply->answer(null_answer());
    shell.exit(static_cast<int>(*code));
  }

  static void process_restart(GtkShell& shell, PageCall& call, const core::ArgReader&) {
    call.reply->answer(null_answer());
    shell.restart_ = true;
    shell.exit(0);
  }
};

void GtkShell::create_worker_pool() {
  GErrorHolder error;
  // No upper limit: a command that waits for a child must never hold up the others.
  pool_ = g_thread_pool_new(worker_cb, this, -1, FALSE, error.out());
  if (!pool_) {
    log_line("create_worker_pool", "the worker pool could not be created", error.message());
    std::abort();
  }
}

gboolean GtkShell::script_message_cb(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  GtkShell* self = w->shell;
  auto page_reply =
      std::make_unique<PageReply>(reply, jsc_value_get_context(value), self->answer_parts_, w->label);

  std::string text;
  if (jsc_value_is_string(value)) {
    GText raw(jsc_value_to_string(value));
    if (raw) text = raw.get();
  }
  auto request = platform::parse_bridge_message(text);
  if (!request) {
    page_reply->answer(Error{request.error()});
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(w->view);
  if (auto allowed = config::check_command(self->config_->permissions, w->label, uri ? uri : "",
                                           request->command);
      !allowed) {
    page_reply->answer(Error{allowed.error()});
    return TRUE;
  }
  PageCall call{w->label, std::move(request->command), std::move(request->args), std::move(page_reply),
                std::move(request->repeated_keys)};
  // The framework's own commands answer here, on the main loop; every other name goes to the
  // program's dispatcher on the pool.
  if (const auto* handler = FrameworkCommands::find(call.command)) {
    const core::ArgReader args(call.command, call.args);
    (*handler)(*self, call, args);
    return TRUE;
  }
  g_thread_pool_push(self->pool_, new PageCall(std::move(call)), nullptr);
  return TRUE;
}

void GtkShell::worker_cb(gpointer data, gpointer user) {
  std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
  auto* self = static_cast<GtkShell*>(user);
  std::optional<Result<ordered_json>> answer;
  std::shared_ptr<const std::string> value;
  if (self->hooks_.invoke) {
    answer = self->hooks_.invoke(call->command, call->args, call->repeated_keys, call->label, &value);
  }
  if (!answer || !answer->ok()) value.reset();
  // Encoded here, so that a long answer costs the main loop no more than its hand-over; a value
  // given as text is not copied at all.
  auto text = value ? nullptr
                    : std::make_shared<std::string>(
                          platform::encode_bridge_answer(answer ? std::move(*answer) : unknown(call->command)));
  // The reply is answered and dropped on the main loop, never here.
  std::shared_ptr<PageReply> reply(std::move(call->reply));
  // Events made before the answer reach the page before it.
  self->post([self, reply = std::move(reply), text = std::move(text), value = std::move(value)] {
    self->flush_batches();
    if (value) reply->answer_value(value);
    else reply->answer_text(std::move(*text));
  });
}

void GtkShell::deliver_batch(const std::string& label, std::string events) {
  WebWindow* w = find(label);
  if (!w) return;
  // The batch text becomes the argument's string as it is, without a copy: a batch may carry
  // many MiB. The NUL a string keeps after its bytes ends the GVariant string.
  const bool large = events.size() >= kLargeBatchBytes;
  auto* text = new std::string(std::move(events));
  GHeld<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      text->c_str(), text->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); }, text));
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "events",
                        g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes.get(), FALSE));
  // The call takes no ownership of its arguments: sunk here and released after it, the batch
  // goes with them.
  GHeld<GVariant, g_variant_unref> held(g_variant_ref_sink(g_variant_builder_end(&arguments)));
  webkit_web_view_call_async_javascript_function(
      w->view, "if (window.__korvaneDeliverBatch) window.__korvaneDeliverBatch(events);", -1,
      held.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  held.reset();
  bytes.reset();
  trim_after_flush_ = trim_after_flush_ || large;
}

void GtkShell::flush_batches() {
  batches_.flush();
  // The allocator keeps large freed blocks for reuse: after a flood of large events the process
  // would stay that much larger. Once a flush, when every window's batch has been let go.
  if (std::exchange(trim_after_flush_, false)) malloc_trim(0);
}

}  // namespace korvane::gtk
