/*
 * Watches the application in front and asks the engine for notes once its topic has settled.
 * `run_context_agent` repeats `context_agent_cycle` for the whole run; each cycle loads the
 * settings, pauses, reads the front application and then compares its topic with
 * `ContextAgentMemory`. That memory carries a topic through three stages, seen, queried and
 * notified, and lets a cycle stop early at each. Only an answered query reaches the cache, and
 * only one with notes leads to a notification. All outside effects go through `ContextAgentSeams`.
 */
#include "capture/context_agent.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "capture/context.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "settings/storage.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;

// The identifier and the title may fail and stay empty, but each keeps its line, so the parser can
// go by position. The name is read outside `try`: without it the script fails.
constexpr std::string_view kFrontmostScript =
    "tell application \"System Events\"\n"
    "  set p to first application process whose frontmost is true\n"
    "  set bId to \"\"\n"
    "  try\n"
    "    set bId to bundle identifier of p\n"
    "  end try\n"
    "  set appName to name of p\n"
    "  set winTitle to \"\"\n"
    "  try\n"
    "    set winTitle to name of front window of p\n"
    "  end try\n"
    "  return bId & linefeed & appName & linefeed & winTitle\n"
    "end tell";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The part of `rest` before its first line feed; `rest` keeps what follows it.
std::string_view take_line(std::string_view& rest) {
  // Without a line feed the whole rest is the line and nothing remains, so further calls give
  // empty lines and short output needs no check of its own.
  const auto feed = rest.find('\n');
  std::string_view line = rest.substr(0, feed);
  rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
  return line;
}

std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative number, which is stored as 0.
  return s < 0 ? 0 : s;
}

}  // namespace

std::chrono::seconds context_agent_pause(std::uint64_t interval_seconds) {
  // 0 gives 1, 5 stays 5 and 60 gives 10. Clamping comes before the conversion, so a huge setting
  // cannot overflow the signed seconds.
  return std::chrono::seconds(std::clamp<std::uint64_t>(interval_seconds, 1, 10));
}

void context_agent_cycle(ContextAgentMemory& memory, const ContextAgentSeams& seams) {
  const settings::Settings current = seams.load_settings();
  // The pause comes before every early return below; otherwise the endless loop would spin
  // whenever there is nothing to do. Settings changed during the pause count from the next cycle,
  // as they were loaded before it.
  seams.sleep(context_agent_pause(current.context_agent_interval));

  if (!current.context_agent_enabled) {
    // Only the change from on to off deletes the cache; later cycles with the agent off leave the
    // disk alone.
    if (memory.was_on) seams.delete_cache();
    memory.was_on = false;
    return;
  }
  memory.was_on = true;

  const auto front = seams.read_frontmost();
  if (!front) return;
  // Leaves the memory untouched, so looking at the program itself does not restart the wait for
  // the topic seen before. Time spent here even counts towards it.
  if (is_own_app(front->bundle_id, front->topic)) return;
  // Password managers and the like are never asked about, and do not move the remembered topic.
  if (is_blacklisted(front->bundle_id, current.context_agent_blacklist)) return;

  const std::uint64_t now = seams.now_ms();
  // A new topic is only noted, so the earliest query comes one cycle later. Quick switching
  // between windows therefore asks nothing.
  if (!memory.seen_topic || *memory.seen_topic != front->topic) {
    memory.seen_topic = front->topic;
    memory.seen_at_ms = now;
    return;
  }
  // The clock may be set back, and an unsigned difference would then wrap to a huge value and pass
  // as settled. Seen at 5000, a topic is still too fresh at 5900 and is asked about from 6000 on.
  const std::uint64_t settled_for = now >= memory.seen_at_ms ? now - memory.seen_at_ms : 0;
  if (settled_for < 1000) return;
  // Only the last queried topic is kept. Going from A to B and back asks about A again if B was
  // queried, but not if B was left before it settled.
  if (memory.queried_topic == front->topic) return;

  // Remembered before the query, so a failing topic is not asked again while it stays.
  memory.queried_topic = front->topic;
  auto answer = seams.query(current.default_gbrain, front->topic);
  if (!answer) {
    log_line("run_context_agent", "query dropped", answer.error());
    return;
  }
  // An answer without notes is cached too, while a failed query leaves the previous cache in
  // place.
  seams.write_cache(front->topic, *answer);

  // `contains` is tested first because `[]` on a missing key would insert it into the answer.
  const json* notes = answer->is_object() && answer->contains("notes") ? &(*answer)["notes"] : nullptr;
  if (!notes || !notes->is_array() || notes->empty()) return;
  // Separate from the queried topic: after A was notified and B brought no notes, A is queried and
  // cached again but not announced twice.
  if (memory.notified_topic == front->topic) return;
  seams.notify("Korvane", context_agent_message(notes->size(), front->topic,
                                                current.context_chip_enabled,
                                                current.context_chip_shortcut));
  memory.notified_topic = front->topic;
}

std::optional<FrontmostApp> frontmost_from_output(std::string_view output) {
  std::string_view rest = output;
  const std::string bundle_id = utf8::trim(take_line(rest));
  const std::string name = utf8::trim(take_line(rest));
  // The title is all that remains, not just one line, so a line feed inside it does not cut it
  // short. An empty first line is fine: "\nEditor\nPlan" gives no identifier and the topic "Editor
  // — Plan".
  const std::string title = utf8::trim(rest);
  if (name.empty()) return std::nullopt;
  return FrontmostApp{bundle_id, title.empty() ? name : name + " \u2014 " + title};
}

std::optional<FrontmostApp> read_frontmost_app() {
  auto output = platform::run_osascript(osascript_command(kFrontmostScript), kTopicScriptLimit);
  if (!output) return std::nullopt;
  return frontmost_from_output(*output);
}

bool is_own_app(std::string_view bundle_id, std::string_view topic) {
  if (utf8::to_lower(bundle_id).find("korvane") != std::string::npos) return true;
  // The topic decides only when there is no identifier; an application of the same name with a
  // different identifier counts as foreign.
  return bundle_id.empty() && equal_ignoring_ascii_case(topic, "korvane");
}

bool is_blacklisted(std::string_view bundle_id, const std::vector<std::string>& blacklist) {
  // Entries must match the whole identifier; a prefix or a part of it excludes nothing.
  return std::any_of(blacklist.begin(), blacklist.end(), [&](const std::string& entry) {
    return equal_ignoring_ascii_case(bundle_id, entry);
  });
}

std::string context_agent_message(std::size_t count, std::string_view topic, bool chip_enabled,
                                  std::string_view chip_shortcut) {
  std::string message = std::to_string(count) + " Notizen zu \u203a" + std::string(topic) + "\u2039";
  if (chip_enabled) message += " \u2014 " + std::string(chip_shortcut) + " f\u00fcr Details";
  return message;
}

Result<json> collect_context_answer(platform::Child child, std::chrono::milliseconds limit) {
  const auto ran = brain::collect_engine_output(child, std::nullopt, platform::Clock::now() + limit);
  if (!ran) return Error{ran.error()};
  // Tested before the exit status, so a run that was cut off gets its own message and not the
  // general one.
  if (ran->status.timed_out) return fail("Zeitueberschreitung bei der Kontext-Anfrage");
  if (!ran->status.success()) return fail("Kontext-Anfrage fehlgeschlagen");
  return parse_json(utf8::trim(utf8::decode_lossy(ran->out)));
}

Result<json> query_context(const std::string& profile, const std::string& topic,
                           std::chrono::milliseconds limit) {
  auto child = brain::spawn_engine(profile, {"--context-for", topic});
  if (!child) return fail(child.error());
  // The time limit starts here, after the engine has been started.
  return collect_context_answer(std::move(*child), limit);
}

std::string context_cache_text(const std::string& topic, const json& answer,
                               std::int64_t cached_at) {
  // Fills gaps so that the cache has the same five keys for every answer: one that is no object
  // gives a null context and empty errors and notes. A key that is present is kept as it is, even
  // when its value is null.
  const auto member = [&](const char* key, json missing) {
    if (answer.is_object()) {
      if (auto it = answer.find(key); it != answer.end()) return *it;
    }
    return missing;
  };
  const json cache = {{"cached_at", cached_at},
                      {"context", member("context", nullptr)},
                      {"errors", member("errors", json::array())},
                      {"notes", member("notes", json::array())},
                      {"topic", topic}};
  return dump_compact(cache);
}

void write_context_agent_cache(const fs::path& cache_dir, const std::string& topic,
                               const json& answer) {
  const Status written = platform::write_file_atomic(
      cache_dir / kContextAgentCacheName, context_cache_text(topic, answer, unix_seconds_now()));
  if (!written) log_line("write_context_agent_cache", "not written", written.error());
}

void delete_context_agent_cache(const fs::path& cache_dir) {
  // The overload with an error code reports a failure there instead of throwing, and the code is
  // deliberately not looked at.
  std::error_code ec;
  fs::remove(cache_dir / kContextAgentCacheName, ec);
}

ContextAgentSeams ContextAgentSeams::program(core::AppHandle app) {
  const auto cache_dir = [] { return platform::app_dir(platform::AppDirKind::Cache); };
  // The values are matched to the members of `ContextAgentSeams` by position, so their order must
  // follow the declaration.
  return {
      // The environment that names the settings file stays as it is for the program's whole run.
      [file = settings::settings_file_path()] { return settings::load_settings_from(file); },
      [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); },
      [] {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
      },
      [] { return read_frontmost_app(); },
      [](const std::string& profile, const std::string& topic) {
        return query_context(profile, topic);
      },
      [cache_dir](const std::string& topic, const json& answer) {
        write_context_agent_cache(cache_dir(), topic, answer);
      },
      [cache_dir] { delete_context_agent_cache(cache_dir()); },
      [app](std::string title, std::string body) {
        app.shell.notify(std::move(title), std::move(body));
      },
  };
}

void run_context_agent(core::AppHandle app) {
  const ContextAgentSeams seams = ContextAgentSeams::program(app);
  // Lives outside the `try`, so a failed cycle does not forget which topics were already queried
  // or notified.
  ContextAgentMemory memory;
  for (;;) {
    // An exception would end the program from this detached thread; the next cycle tries again.
    try {
      context_agent_cycle(memory, seams);
    } catch (const std::exception& e) {
      log_line("run_context_agent", "cycle failed", e.what());
      // The exception may have come from loading the settings, before the cycle's own pause;
      // without this one a lasting error would fill the log in a tight loop.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

// The thread gets its own copy of `app`, since it runs on after the caller's handle is gone.
void start_context_agent(core::AppHandle app) { std::thread(run_context_agent, app).detach(); }

}  // namespace korvane::capture
