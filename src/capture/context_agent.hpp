#pragma once
/// The context agent: when switched on, it watches which application and window are in front;
/// once the same topic has stayed in front for two cycles it asks the engine once for the notes
/// about it ("--context-for"), keeps the answer in `context-agent-cache.json` in the cache folder
/// and, when notes were found, shows a notification with their number and the topic.
///
/// One detached thread runs the loop for the whole run and reads the settings afresh each
/// cycle, so switching it on or off, its interval and its exclusion list count from the next
/// cycle. Every failure is silent and ends only the current cycle; a topic whose query failed is
/// not asked again until another topic has been asked. Where the scripting service is missing
/// (every system but macOS) no application is ever found: the agent never queries, but still
/// deletes its cache when switched off.
///
/// `context_agent_cycle` is one cycle over injected seams (clock, sleep, frontmost reader,
/// query, cache, notification), so tests drive it without threads or a real clock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/process.hpp"
#include "settings/settings.hpp"

namespace korvane::capture {

inline constexpr const char* kContextAgentCacheName = "context-agent-cache.json";
inline constexpr std::chrono::seconds kContextQueryLimit{90};

/// The application in front: its bundle identifier (may be empty) and its topic.
struct FrontmostApp {
  std::string bundle_id;
  std::string topic;
  bool operator==(const FrontmostApp&) const = default;
};

/// What the loop remembers between cycles (only in its thread).
struct ContextAgentMemory {
  std::optional<std::string> seen_topic;
  std::uint64_t seen_at_ms = 0;
  std::optional<std::string> queried_topic;
  std::optional<std::string> notified_topic;
  /// Starts as on, so the first cycle with the agent off deletes a stale cache.
  bool was_on = true;
};

/// Everything one cycle reaches outside itself.
struct ContextAgentSeams {
  std::function<settings::Settings()> load_settings;
  std::function<void(std::chrono::seconds)> sleep;
  std::function<std::uint64_t()> now_ms;
  std::function<std::optional<FrontmostApp>()> read_frontmost;
  std::function<Result<json>(const std::string& profile, const std::string& topic)> query;
  std::function<void(const std::string& topic, const json& answer)> write_cache;
  std::function<void()> delete_cache;
  std::function<void(std::string title, std::string body)> notify;

  /// The program's own: the settings file, the system clock, osascript, the engine, the cache
  /// folder and the desktop's notifications.
  static ContextAgentSeams program(core::AppHandle app);
};

/// The pause of one cycle: the interval in seconds, at least 1 and at most 10.
std::chrono::seconds context_agent_pause(std::uint64_t interval_seconds);

/// One cycle: settings, pause, then at most one query and one notification.
void context_agent_cycle(ContextAgentMemory& memory, const ContextAgentSeams& seams);

/// The frontmost record from the agent script's output (bundle identifier, name, title on three
/// lines); none when the application name is empty.
std::optional<FrontmostApp> frontmost_from_output(std::string_view output);

/// Runs the agent script (5 s limit); none on any error.
std::optional<FrontmostApp> read_frontmost_app();

/// Whether the program itself is in front: the bundle identifier, lower-cased, contains
/// "korvane", or it is empty and the topic is "korvane" without regard to case.
bool is_own_app(std::string_view bundle_id, std::string_view topic);

/// Whether the bundle identifier equals an entry, letters A-Z compared without regard to case.
bool is_blacklisted(std::string_view bundle_id, const std::vector<std::string>& blacklist);

/// The notification text for `count` notes about `topic`, with the chip's shortcut when the
/// chip is on.
std::string context_agent_message(std::size_t count, std::string_view topic, bool chip_enabled,
                                  std::string_view chip_shortcut);

/// Asks the engine for the notes about `topic` with `profile`'s environment; `limit` is 90 s in
/// the program. Errors: the start error, "Kontext-Anfrage fehlgeschlagen" (non-zero exit),
/// "Zeitueberschreitung bei der Kontext-Anfrage", `brain::kEngineOutputTooLarge`, the parser's
/// text for an answer that is no JSON.
Result<json> query_context(const std::string& profile, const std::string& topic,
                           std::chrono::milliseconds limit = kContextQueryLimit);

/// The same on a started engine (standard output and error piped).
Result<json> collect_context_answer(platform::Child child, std::chrono::milliseconds limit);

/// The cache document: `cached_at`, `context`, `errors`, `notes`, `topic`, compact.
std::string context_cache_text(const std::string& topic, const json& answer,
                               std::int64_t cached_at);

/// Writes the cache atomically into `cache_dir`; every failure is ignored.
void write_context_agent_cache(const std::filesystem::path& cache_dir, const std::string& topic,
                               const json& answer);
/// Deletes the cache; every failure (a missing file among them) is ignored.
void delete_context_agent_cache(const std::filesystem::path& cache_dir);

/// The loop; never returns.
[[noreturn]] void run_context_agent(core::AppHandle app);

/// Starts `run_context_agent` on a detached thread.
void start_context_agent(core::AppHandle app);

}  // namespace korvane::capture
