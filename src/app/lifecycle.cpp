/*
 * Builds the configuration on a helper thread and handles a second launch and the exit. The helper
 * gets a pointer to a job on the caller's stack, fills in its result and ends; the caller reads
 * that result only after the join, so the job needs no lock and outlives the thread. Failures on
 * this path end in one function that never returns.
 */
#include "app/lifecycle.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/log.hpp"
#include "capture/start_files.hpp"

namespace korvane::app {
namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

struct ConfigJob {
  const std::function<Result<config::AppConfig>()>* make;
  std::optional<Result<config::AppConfig>> result;
};

void* config_thread_main(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  // An exception leaving a thread's start routine would terminate the process before the failure
  // could be logged, so a std::exception is turned into an error result.
  try {
    job->result.emplace((*job->make)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(e.what()));
  }
  return nullptr;
}

[[noreturn]] void config_failed(const std::string& detail) {
  log_line("run", "creating the built-in configuration failed during creation", detail);
  // _Exit runs no destructors or atexit handlers and may leave streams unflushed, so the flush
  // comes first.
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

void on_second_instance(core::AppHandle app, std::vector<std::string> argv,
                        const std::filesystem::path& cwd) {
  // The first element is the program's own path. Relative paths among the rest name files in
  // the second launch's working folder, not in ours.
  if (!argv.empty()) argv.erase(argv.begin());
  capture::handle_second_instance_args(app, argv, cwd);
}

void on_exit(SharedState& state) {
  // A server set-up is still starting would otherwise come up after its stop.
  state.startup_work.wait();
  integrations::stop_mcp_http(state.mcp_http);
  runtime::stop_local_search(state.runtime.llama_servers);
  audio::stop_transcribe_server(state.audio.transcribe_server);
}

}  // namespace korvane::app
