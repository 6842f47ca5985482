#include "app/lifecycle.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/log.hpp"

namespace korvane::app {
namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

struct ConfigJob {
  const std::function<Result<config::AppConfig>()>* make;
  std::optional<Result<config::AppConfig>> result;
};

void* config_thread_main(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->result.emplace((*job->make)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(e.what()));
  }
  return nullptr;
}

[[noreturn]] void config_failed(const std::string& detail) {
  log_line("run", "creating the built-in configuration failed during creation", detail);
  std::fflush(stderr);
  std::_Exit(kConfigFailureExitCode);
}

}  // namespace

config::AppConfig build_config_or_exit(const std::function<Result<config::AppConfig>()>& make) {
  ConfigJob job{&make, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, config_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    config_failed("could not create a thread with an 8 MiB stack (error " +
                  std::to_string(created) + ")");
  }
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    config_failed(job.result ? job.result->error() : "no result");
  }
  return std::move(*job.result).value();
}

Status app_setup(AppHandle) {
  // The application menu, tray, start arguments, shortcuts, deep links and background work are
  // started here by their own modules.
  return {};
}

void on_second_instance(AppHandle, std::vector<std::string> argv, const std::filesystem::path&) {
  // The first element is the program's own path. The rest goes to the start-argument handling
  // (with the second launch's working folder, for relative paths) once that exists.
  if (!argv.empty()) argv.erase(argv.begin());
}

void on_exit(SharedState& state) {
  stop_child_in(state.mcp_http.child_lock, state.mcp_http.child);
  stop_child_in(state.llama_servers.embed_lock, state.llama_servers.embed);
  stop_child_in(state.llama_servers.rerank_lock, state.llama_servers.rerank);
  stop_child_in(state.transcribe_server.lock, state.transcribe_server.child);
}

}  // namespace korvane::app
