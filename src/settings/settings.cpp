/*
 * Supplies the defaults that depend on the machine and builds the default records from them.
 * local_brain_stdio_url either runs the probe handed in or takes the answer of one started early,
 * so the probe must be set before either happens. One mutex guards both globals, and it is never
 * held while a probe runs or is awaited.
 */
#include "settings/settings.hpp"

#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "settings/prefetch.hpp"
#include "platform/folders.hpp"

namespace korvane::settings {

namespace {

std::mutex g_prefetch_lock;
std::function<std::string()> g_probe;
// Empty when no early probe is pending; shared, so that several threads can take the same answer.
std::optional<std::shared_future<std::string>> g_prefetched;

std::string probe_local_brain_stdio_url() {
  std::function<std::string()> probe;
  {
    std::lock_guard guard(g_prefetch_lock);
    // Copied so that the probe runs without the lock and cannot block other callers.
    probe = g_probe;
  }
  return probe ? probe() : std::string();
}

}  // namespace

void set_local_brain_probe(std::function<std::string()> probe) {
  std::lock_guard guard(g_prefetch_lock);
  g_probe = std::move(probe);
}

void prefetch_local_brain_stdio_url() {
  std::lock_guard guard(g_prefetch_lock);
  if (!g_prefetched) {
    // The async policy forces a thread of its own; a deferred task would start only at the first
    // get.
    g_prefetched = std::async(std::launch::async, probe_local_brain_stdio_url).share();
  }
}

std::string local_brain_stdio_url() {
  std::optional<std::shared_future<std::string>> prefetched;
  {
    std::lock_guard guard(g_prefetch_lock);
    // The wait happens on a copy after the lock is released; waiting under it would deadlock, as
    // the probe's thread needs the same lock.
    prefetched = g_prefetched;
  }
  if (!prefetched) return probe_local_brain_stdio_url();
  // A first start's loads come at once from several threads: they share the one probe.
  std::string url = prefetched->get();
  std::lock_guard guard(g_prefetch_lock);
  // Calls that begin later probe afresh; threads already waiting hold their own copy of the
  // future.
  g_prefetched.reset();
  return url;
}

const DefaultsSource& system_defaults_source() {
  static const DefaultsSource source{
      [] { return local_brain_stdio_url(); },
      [] { return platform::home_dir(); },
  };
  return source;
}

LlmProfile default_llm_profile() {
  LlmProfile profile;
  profile.id = "claude-default";
  profile.name = "Claude";
  profile.provider = "claude";
  profile.model = "sonnet";
  return profile;
}

GbrainProfile default_gbrain_profile(const DefaultsSource& source) {
  GbrainProfile profile;
  profile.id = "gbrain-default";
  profile.name = "Lokales Brain";
  profile.url = source.local_brain_stdio_url();
  return profile;
}

std::string default_inbox_path(const DefaultsSource& source) {
  return utf8::decode_lossy(source.home_dir().string()) + "/Korvane Inbox";
}

Settings default_settings(const DefaultsSource& source) {
  Settings settings;
  settings.gbrain_profiles = {default_gbrain_profile(source)};
  settings.watch_folders = {WatchFolder{default_inbox_path(source), false, ""}};
  return settings;
}

void refresh_default_gbrain_url(Settings& settings, const DefaultsSource& source) {
  const std::string url = source.local_brain_stdio_url();
  for (auto& profile : settings.gbrain_profiles) {
    // A default profile whose url was changed to something other than "stdio:" is left as it is.
    if (profile.id == settings.default_gbrain && profile.id == "gbrain-default" &&
        profile.url.starts_with("stdio:")) {
      if (profile.url != url) profile.url = url;
      return;
    }
  }
}

}  // namespace korvane::settings
