#include "capture/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "capture/engine_launch.hpp"
#include "capture/history.hpp"
#include "capture/json_lines.hpp"
#include "capture/state.hpp"
#include "capture/voice_memo.hpp"
#include "platform/event_relay.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEngineEvent = "engine-event";

std::atomic<std::size_t> g_running_readers{0};

std::string kind_of(const json& value) {
  if (!value.is_object()) return {};
  const auto it = value.find("event");
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const std::string* text_at(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::uint64_t char_count_of(const json& event) {
  const auto it = event.find("chars");
  if (it == event.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return 0;
}

void rewrite_transcript_paths(json& value, const TranscriptMap& transcripts) {
  if (transcripts.empty() || !value.is_object()) return;
  if (const std::string* file = text_at(value, "file")) {
    if (const auto it = transcripts.find(*file); it != transcripts.end()) {
      value["name"] = display_name(platform::path_from_text(it->second));
      value["file"] = it->second;
    }
  }
  if (auto files = value.find("files"); files != value.end() && files->is_array()) {
    for (auto& element : *files) {
      if (!element.is_string()) continue;
      if (const auto it = transcripts.find(element.get_ref<const std::string&>()); it != transcripts.end()) {
        element = it->second;
      }
    }
  }
}

// The engine names a file whose path is not UTF-8 by its bytes, which reach us read lossily:
// such names go back to the text the page gave (the path's file URI), so its item is found.
void rewrite_path_texts(json& value, const TranscriptMap& texts) {
  if (texts.empty() || !value.is_object()) return;
  if (const std::string* file = text_at(value, "file")) {
    if (const auto it = texts.find(*file); it != texts.end()) value["file"] = it->second;
  }
  if (auto files = value.find("files"); files != value.end() && files->is_array()) {
    for (auto& element : *files) {
      if (!element.is_string()) continue;
      if (const auto it = texts.find(element.get_ref<const std::string&>()); it != texts.end()) {
        element = it->second;
      }
    }
  }
}

void remove_transcripts(const TranscriptMap& transcripts) {
  for (const auto& [transcript, audio] : transcripts) {
    std::error_code ec;
    const fs::path path(transcript);
    fs::remove(path, ec);
    // Only an empty folder goes; a folder that still holds something refuses.
    if (const auto folder = path.parent_path(); !folder.empty()) fs::remove(folder, ec);
  }
}

// The texts name the limits.
static_assert(platform::kMaxLineBytes == 32 * 1024 * 1024 && kMaxJsonDepth == 256);

// One line of engine output read as text: the line end's carriage return dropped, bytes that are
// not UTF-8 read lossily so that a stray byte spoils only its own line. None for the engine's log
// text; `too_deep` is set for JSON nested past the parser's limit, which is lost engine output.
std::optional<json> parse_output_line(std::string& line, bool& too_deep) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!utf8::is_valid(line)) line = utf8::decode_lossy(line);
  auto parsed = parse_json(line);
  if (!parsed) {
    // The parse has already measured the depth; its error says whether that was the refusal.
    too_deep = parsed.error() == json_depth_error_text();
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Answers the preview the engine may be waiting for with "skip", in a manual session. Whether the
// line went out.
bool answer_skip(core::AppHandle& app, std::uint64_t session) {
  std::shared_ptr<platform::InputPipe> input;
  {
    auto& pipeline = state_of(app).pipeline;
    std::lock_guard guard(pipeline.sessions_lock);
    const auto it = pipeline.sessions.find(session);
    if (it == pipeline.sessions.end() || !it->second->asks()) return false;
    input = it->second->input();
  }
  DecisionValues skip;
  skip.decision = "skip";
  return input && input->write_line(decision_line(skip)).ok();
}

// Waits until the session's engine has ended; only the reader takes it out of `Pipeline`, so it
// stays there meanwhile.
void wait_for_engine_end(core::AppHandle& app, std::uint64_t session) {
  SessionEngine* engine = nullptr;
  {
    auto& pipeline = state_of(app).pipeline;
    std::lock_guard guard(pipeline.sessions_lock);
    if (const auto it = pipeline.sessions.find(session); it != pipeline.sessions.end()) {
      engine = it->second.get();
    }
  }
  if (engine) engine->wait_for_end();
}

// The knowledge base the decision answered by this outcome chose, taken so that the next item
// of the session starts without one; empty when it chose none.
std::string take_decided_target(core::AppHandle& app, std::uint64_t session) {
  auto& pipeline = state_of(app).pipeline;
  std::lock_guard guard(pipeline.sessions_lock);
  const auto it = pipeline.sessions.find(session);
  if (it == pipeline.sessions.end()) return {};
  return it->second->take_target();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SessionEngine

SessionEngine::SessionEngine(platform::Child child, bool asks)
    : child_(std::move(child)), input_(child_.input()), asks_(asks) {}

void SessionEngine::kill() {
  child_.kill();
  stop_->raise();
}

void SessionEngine::wait_for_end() { child_.wait(); }

void SessionEngine::close_input_and_wait() {
  if (input_) input_->close();
  child_.wait();
}

// ---------------------------------------------------------------------------------------------
// Names

std::string display_name(std::string_view raw) {
  const std::string path = utf8::decode_lossy(raw);
  const bool windows = platform::os() == platform::Os::Windows;
  const auto is_separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const auto part = rest.substr(0, end);
    if (!part.empty() && part != ".") parts.push_back(part);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  if (parts.empty()) return path;
  const auto last = parts.back();
  const bool drive = windows && parts.size() == 1 && last.size() == 2 && last[1] == ':';
  if (last == ".." || drive) return path;
  return std::string(last);
}

// ---------------------------------------------------------------------------------------------
// Reader

SessionSummary read_engine_events(core::AppHandle app, std::uint64_t session,
                                  std::unique_ptr<platform::OutputPipe> output,
                                  const TranscriptMap& transcript_files, const std::string& profile,
                                  const TranscriptMap& path_texts) {
  SessionSummary summary;
  // The engine names a transcript by its path's bytes, which reach us read lossily.
  TranscriptMap transcripts;
  for (const auto& [file, audio] : transcript_files) transcripts[utf8::decode_lossy(file)] = audio;
  std::optional<json> held_done;
  std::vector<std::string> expected;
  std::set<std::string> finished;
  std::map<std::string, json> previews;
  const auto preview_of = [&previews](const std::string& file) -> const json* {
    const auto it = previews.find(file);
    return it == previews.end() ? nullptr : &it->second;
  };

  // The item a lost line counted against, until it has an outcome: the engine's own, or the
  // failure the reader makes up once the engine has gone on without one.
  struct LostItem {
    std::string file;
    const char* error;
    bool skipped = false;  ///< the reader answered its preview with "skip"
  };
  std::optional<LostItem> lost;
  // `reported`: the engine went on after the lost line, so it did report something for the item.
  const auto fail_lost = [&](bool reported) {
    json failed = {{"error", lost->error}, {"event", "failed"}, {"file", lost->file},
                   {"name", display_name(platform::path_from_text(lost->file))}, {"session", session}};
    lost.reset();
    ++summary.failed;
    const std::string target = take_decided_target(app, session);
    const std::string file = failed["file"];
    finished.insert(file);
    append_history(app.shell, failed, preview_of(file), target.empty() ? profile : target);
    ++summary.lines;
    if (reported) ++summary.outcomes;
    platform::engine_event_relay().emit(app.shell, kEngineEvent, std::move(failed), 0);
  };
  // What a lost line was, read from it as it passed: its kind and file, when it was an object.
  const auto lost_line_fields = [&](const JsonMemberScanner& scanner) {
    json fields = json::object();
    if (auto kind = scanner.text("event")) fields["event"] = *kind;
    if (auto file = scanner.text("file")) fields["file"] = *file;
    rewrite_transcript_paths(fields, transcripts);
    rewrite_path_texts(fields, path_texts);
    return fields;
  };
  const auto line_lost = [&](const char* error, const json& line) {
    log_line("read_engine_events", "engine output lost", error);
    const auto open_item = [&](const std::string& file) {
      return std::find(expected.begin(), expected.end(), file) != expected.end() && !finished.count(file);
    };
    const std::string* named = text_at(line, "file");
    if (named && finished.count(*named)) return;  // a line of an item that has its outcome
    if (lost && named && *named != lost->file && open_item(*named)) {
      fail_lost(true);  // the engine has gone on to another item without an outcome for this one
    }
    if (!lost) {
      std::string item;
      if (named && open_item(*named)) {
        item = *named;
      } else {
        const auto current = std::find_if(expected.begin(), expected.end(),
                                          [&](const std::string& file) { return !finished.count(file); });
        if (current == expected.end()) return;  // no item left for it to belong to
        item = *current;
      }
      lost = LostItem{item, error};
    }
    // The engine waits for a decision right after a preview, and only then: when the lost line was
    // the item's preview, nobody can make that decision, and it gets "skip". Any other line lost
    // leaves the item's preview to come intact.
    if (kind_of(line) == "preview_ready" && !lost->skipped && (!named || *named == lost->file)) {
      lost->skipped = answer_skip(app, session);
    }
  };

  const auto handle_line = [&](std::string line) {
    const std::size_t line_bytes = line.size();
    bool too_deep = false;
    auto parsed = parse_output_line(line, too_deep);
    if (!parsed) {
      if (too_deep) {
        JsonMemberScanner scanner({"event", "file"});
        scanner.feed(line);
        line_lost(kLineTooDeepError, lost_line_fields(scanner));
      }
      return;  // else the engine's log text
    }
    json& value = *parsed;

    rewrite_transcript_paths(value, transcripts);
    rewrite_path_texts(value, path_texts);
    if (value.is_object()) value["session"] = session;
    std::string kind = kind_of(value);

    if (lost) {
      const std::string* file = text_at(value, "file");
      const bool per_file = kind == "preview_ready" || kind == "pushed" || kind == "failed" ||
                            kind == "skipped";
      if (per_file && file && *file == lost->file) {
        if (kind == "preview_ready" && lost->skipped) {
          // Already answered: kept for the history, never offered for a decision.
          previews[*file] = value;
          return;
        }
        if (kind == "skipped" && lost->skipped) {
          // The reader's own "skip": the item failed.
          kind = "failed";
          value["event"] = kind;
          value["error"] = lost->error;
        }
        if (kind != "preview_ready") lost.reset();
      } else if (per_file && file) {
        fail_lost(true);  // the engine went on to the next item without an outcome for this one
      }
    }

    if (kind == "session_done") {
      held_done = std::move(value);
      return;
    }
    if (kind == "pushed" || kind == "failed" || kind == "skipped") {
      if (kind == "pushed") ++summary.pushed;
      if (kind == "failed") ++summary.failed;
      if (kind == "skipped") ++summary.skipped;
      const std::string target = take_decided_target(app, session);
      if (const std::string* file = text_at(value, "file")) {
        finished.insert(*file);
        append_history(app.shell, value, preview_of(*file), target.empty() ? profile : target);
        ++summary.lines;
        ++summary.outcomes;
      }
      if (kind == "pushed") {
        const std::string* name = text_at(value, "name");
        app.shell.notify("Korvane", "✓ " + (name ? *name : std::string("Datei")) +
                                        " ins Gbrain übertragen (" +
                                        std::to_string(char_count_of(value)) + " Zeichen)");
      }
    } else if (kind == "preview_ready") {
      if (const std::string* file = text_at(value, "file")) previews[*file] = value;
    } else if (kind == "session_started") {
      expected.clear();
      if (const auto files = value.find("files"); files != value.end() && files->is_array()) {
        for (const auto& element : *files) {
          if (element.is_string()) expected.push_back(element.get<std::string>());
        }
      }
    }
    platform::engine_event_relay().emit(app.shell, kEngineEvent, std::move(value), line_bytes);
  };

  const auto read_lines = [&] {
    while (auto line = output->read_line()) handle_line(std::move(*line));
  };
  if (output) {
    // Read as it passes: the engine may be waiting for a decision on what was dropped.
    std::optional<JsonMemberScanner> dropped;
    output->on_dropped_line([&](std::string_view piece, bool last) {
      if (!dropped) dropped.emplace(std::vector<std::string>{"event", "file"});
      dropped->feed(piece);
      if (!last) return;
      const json fields = lost_line_fields(*dropped);
      dropped.reset();
      line_lost(kLineTooLongError, fields);
    });
    read_lines();
    if (output->stopped()) {
      // Cancelled. Whatever the engine wrote before it died is still taken; a child of it that
      // escaped the kill may hold the pipe open for ever, and is not waited for.
      wait_for_engine_end(app, session);
      output->drain_after_stop();
      read_lines();
    }
  }
  output.reset();
  // Its outcome, if the engine wrote one, was lost too; an engine that ended without its
  // "session_done" (a cancel, a crash) may never have got that far.
  if (lost) fail_lost(held_done.has_value());

  summary.engine_done = held_done.has_value();
  if (!held_done) {
    for (const auto& file : expected) {
      if (finished.count(file)) continue;
      const json skipped = {{"aborted", true}, {"event", "skipped"}, {"file", file},
                            {"name", display_name(platform::path_from_text(file))}};
      append_history(app.shell, skipped, preview_of(file), profile);
      ++summary.lines;
    }
  }

  std::unique_ptr<SessionEngine> engine;
  {
    auto& pipeline = state_of(app).pipeline;
    std::lock_guard guard(pipeline.sessions_lock);
    if (const auto it = pipeline.sessions.find(session); it != pipeline.sessions.end()) {
      engine = std::move(it->second);
      pipeline.sessions.erase(it);
    }
  }
  if (engine) engine->close_input_and_wait();

  if (held_done) {
    app.shell.emit(kEngineEvent, std::move(*held_done));
  } else {
    app.shell.emit(kEngineEvent, json{{"aborted", true}, {"event", "session_done"}, {"session", session}});
  }
  remove_transcripts(transcript_files);
  return summary;
}

void run_session(core::AppHandle& app, std::uint64_t session, platform::Child child,
                 std::unique_ptr<platform::OutputPipe> output, TranscriptMap transcripts,
                 std::string profile, std::function<void(const SessionSummary&)> after,
                 TranscriptMap path_texts, bool asks) {
  auto engine = std::make_unique<SessionEngine>(std::move(child), asks);
  SessionEngine* raw = engine.get();
  if (output) output->stop_when(engine->read_stop());
  {
    auto& pipeline = state_of(app).pipeline;
    std::lock_guard guard(pipeline.sessions_lock);
    pipeline.sessions[session] = std::move(engine);
  }
  ++g_running_readers;
  auto body = [app, session, transcripts = std::move(transcripts), profile = std::move(profile),
               path_texts = std::move(path_texts),
               after = std::move(after)](std::unique_ptr<platform::OutputPipe> out) {
    const SessionSummary summary =
        read_engine_events(app, session, std::move(out), transcripts, profile, path_texts);
    if (after) after(summary);
    --g_running_readers;
  };
  try {
    std::thread(body, std::move(output)).detach();
  } catch (const std::system_error& e) {
    // Without a reader nobody would ever close the session: end the engine and close it here.
    log_line("start_push_session", "reader thread not started", e.what());
    {
      std::lock_guard guard(state_of(app).pipeline.sessions_lock);
      raw->kill();
    }
    body(std::move(output));
  }
}

// ---------------------------------------------------------------------------------------------
// Start

Result<std::uint64_t> start_push_session(core::AppHandle& app, const std::vector<std::string>& files,
                                         bool automatic, const std::optional<std::string>& profile) {
  const std::string language = settings::load_settings().language;

  std::vector<std::string> engine_files;
  TranscriptMap transcripts;
  TranscriptMap path_texts;
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& given : files) {
    // The engine gets the path's own bytes, also when the page holds it as a file URI.
    const std::string path = platform::path_from_text(given);
    if (path != given) path_texts[utf8::decode_lossy(path)] = given;
    if (!is_voice_memo(path)) {
      engine_files.push_back(path);
      continue;
    }
    auto transcript = transcribe_voice_memo(app, path, language);
    if (!transcript) {
      failures.emplace_back(given, transcript.error());
      continue;
    }
    // The engine opens the transcript by its bytes; its events come back under the memo's path
    // as the caller gave it (a file URI for a name that is not UTF-8).
    engine_files.push_back(transcript->string());
    transcripts[transcript->string()] = given;
  }

  const std::uint64_t session = state_of(app).pipeline.take_session_id();
  const std::string profile_text = profile.value_or("");

  for (const auto& [audio, error] : failures) {
    json event = {{"error", "Sprachmemo-Transkription fehlgeschlagen: " + error},
                  {"event", "failed"},
                  {"file", audio},
                  {"name", display_name(platform::path_from_text(audio))},
                  {"session", session}};
    append_history(app.shell, event, nullptr, profile_text);
    app.shell.emit(kEngineEvent, std::move(event));
  }
  if (engine_files.empty()) {
    app.shell.emit(kEngineEvent,
                   json{{"aborted", failures.empty()}, {"event", "session_done"}, {"session", session}});
    return session;
  }

  std::vector<std::string> args{"--app-events"};
  args.insert(args.end(), engine_files.begin(), engine_files.end());
  settings::EnvList env;
  if (automatic) env.emplace_back("GBRAIN_NO_CONFIRM", "1");
  for (auto& pair : settings::engine_env_for_file(settings::load_settings(), engine_files.front(),
                                                  profile_text)) {
    env.push_back(std::move(pair));
  }
  brain::EngineStart start = push_engine_start(std::move(args), std::move(env));
  start.in = platform::Stdio::Pipe;
  start.err = platform::Stdio::Null;
  start.start_error = brain::kPythonStartFailed;
  auto child = brain::start_engine(start);
  if (!child) {
    remove_transcripts(transcripts);  // no reader will run to remove them
    return fail(child.error());
  }
  auto output = child->take_output();
  if (!output) {
    remove_transcripts(transcripts);
    return fail("kein stdout am Kindprozess");
  }
  run_session(app, session, std::move(*child), std::move(output), std::move(transcripts), profile_text,
              {}, std::move(path_texts), !automatic);
  return session;
}

// ---------------------------------------------------------------------------------------------
// Decisions and cancel

std::string decision_line(const DecisionValues& values) {
  const json line = {
      {"content", values.content.value_or("")},
      {"context", values.context.value_or("")},
      {"decision", values.decision},
      {"entity_name", values.entity_name.value_or("")},
      {"gbrain_profile", values.gbrain_profile.value_or("")},
      {"priority", values.priority.value_or(false)},
      {"push_type", values.push_type.value_or("note")},
  };
  return dump_compact(line);
}

Status confirm_decision(core::AppHandle& app, std::uint64_t session, const DecisionValues& values) {
  std::shared_ptr<platform::InputPipe> input;
  {
    auto& pipeline = state_of(app).pipeline;
    std::lock_guard guard(pipeline.sessions_lock);
    const auto it = pipeline.sessions.find(session);
    if (it == pipeline.sessions.end()) return fail("Session nicht (mehr) aktiv");
    SessionEngine* engine = it->second.get();
    input = engine->input();
    if (!input) return fail("kein stdin am Kindprozess");
    // Chosen before the line goes out: the engine may answer before the write returns.
    engine->choose_target(values.gbrain_profile ? utf8::trim(*values.gbrain_profile) : std::string());
  }
  // The pipe's own lock keeps each line whole; an engine that stops reading blocks only this
  // decision, never the map (cancel kills it, and the write then fails).
  return input->write_line(decision_line(values));
}

void cancel_session(core::AppHandle& app, std::optional<std::uint64_t> session) {
  auto& pipeline = state_of(app).pipeline;
  std::lock_guard guard(pipeline.sessions_lock);
  for (auto& [id, engine] : pipeline.sessions) {
    if (session && id != *session) continue;
    engine->kill();
  }
}

std::size_t running_session_readers() { return g_running_readers.load(); }

}  // namespace korvane::capture
