#include "capture/shared_text.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"
#include "capture/engine_launch.hpp"
#include "capture/history.hpp"
#include "capture/json_lines.hpp"
#include "platform/file_read.hpp"
#include "platform/process.hpp"
#include "platform/temp.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"

namespace korvane::capture {
namespace {

constexpr const char* kEngineEvent = "engine-event";

std::atomic<std::size_t> g_running{0};

// `kept` is the history line's `content`, where a failed text stays for the user to copy.
void report_outcome(core::AppHandle app, const json& event, const json* kept = nullptr) {
  append_history(app.shell, event, kept, "");
  app.shell.emit(kEngineEvent, event);
}

// The text as read, or the reason it cannot be pushed. Only a regular file is read: a FIFO in
// its place would hold the push for ever.
Result<std::string> read_shared_text(const std::string& path) {
  auto read = platform::read_whole_file(path);
  if (!read.bytes) return fail("Temp-Datei nicht lesbar: " + os_error_text(read.error));
  if (!utf8::is_valid(*read.bytes)) {
    return fail("Temp-Datei nicht lesbar: stream did not contain valid UTF-8");
  }
  return std::move(*read.bytes);
}

// The temporary folder the share service writes into: TMPDIR, or /tmp when it is unset or empty.
std::filesystem::path share_service_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Whether the file is the program's own copy of a shared text, which it removes once pushed: a
// file of ours that the share service made ("korvane-share.XXXXXX" in its temporary folder) or
// one in the private temporary folder. Any other path names the user's own file (anyone can
// start the program with "--push-shared-text ~/Documents/thesis.txt"): it is read and left.
bool is_own_share_file(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  const std::filesystem::path file = std::filesystem::absolute(path);
  const std::filesystem::path folder = file.parent_path();
  const std::string name = file.filename().string();
  const std::string_view prefix = "korvane-share.";
  const bool service_name = name.size() == prefix.size() + 6 && name.starts_with(prefix);
  if (service_name && same_folder(folder, share_service_folder())) return true;
  auto own = platform::private_temp_dir();
  return own && same_folder(folder, *own);
}

// Runs the engine once with the text on its standard input. Both outputs are drained while the
// text is written, so an engine that talks before it has read everything cannot block us.
Status run_share_engine(const std::string& text) {
  const settings::Settings current = settings::load_settings();
  brain::EngineStart start = push_engine_start(
      {"--push-shared"}, settings::engine_env_for_profile(current, current.default_gbrain));
  start.in = platform::Stdio::Pipe;
  start.start_error = brain::kEngineStartFailed;
  auto child = brain::start_engine(start);
  if (!child) return fail(child.error());

  auto input = child->input();
  if (!input) {
    child->kill();
    return fail("kein stdin am Kindprozess");
  }
  std::string out_text, err_text;
  std::thread out_reader, err_reader;
  if (auto out = child->take_output()) {
    out_reader = std::thread([pipe = std::move(out), &out_text] { out_text = pipe->read_all(); });
  }
  if (auto err = child->take_error_output()) {
    err_reader = std::thread([pipe = std::move(err), &err_text] { err_text = pipe->read_all(); });
  }
  const auto join_readers = [&] {
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();
  };

  if (auto written = input->write(text); !written) {
    // Killing the group ends the outputs too, so the readers finish; the Child reaps it.
    child->kill();
    join_readers();
    return fail(written.error());
  }
  input->close();
  const platform::ExitStatus status = child->wait();
  join_readers();
  if (status.success()) return {};

  log_line("push_shared_text", "engine failed", status.describe());
  std::string reason = utf8::trim(utf8::decode_lossy(err_text));
  if (reason.empty()) reason = "Teilen fehlgeschlagen (unbekannter Fehler)";
  return fail(std::move(reason));
}

}  // namespace

std::string shared_text_id(std::uint64_t unix_ms) { return "shared-text-" + std::to_string(unix_ms); }

void report_share_failure(core::AppHandle app, const std::string& file, std::string_view name,
                          const std::string& error, const std::optional<std::string>& text) {
  const json kept = json{{"content", text ? json(*text) : json(nullptr)}};
  report_outcome(app, json{{"event", "failed"}, {"file", file}, {"name", name}, {"error", error}},
                 &kept);
  app.shell.notify("Korvane", "Teilen fehlgeschlagen: " + error);
}

void push_shared_text(core::AppHandle app, const std::string& path) {
  auto text = read_shared_text(path);
  if (!text) {
    report_share_failure(app, std::string(kSharedTextReadId), kSharedTextName, text.error());
    return;
  }
  const std::string id = shared_text_id(history_timestamp_now());
  const Status ran = run_share_engine(*text);

  // The file is the caller's copy of the text until the engine has finished with it.
  if (is_own_share_file(path)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }

  if (!ran) {
    report_share_failure(app, id, kSharedTextName, ran.error(), *text);
    return;
  }
  report_outcome(app, json{{"event", "pushed"},
                           {"file", id},
                           {"name", kSharedTextName},
                           {"chars", utf8::char_count(*text)}});
}

void start_shared_text_push(core::AppHandle app, std::string path) {
  ++g_running;
  std::thread([app, path = std::move(path)] {
    push_shared_text(app, path);
    --g_running;
  }).detach();
}

std::size_t running_shared_text_pushes() { return g_running.load(); }

}  // namespace korvane::capture
