// The guard's own part: built into the guard program too, so it needs nothing but the run tree.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/child_guard.hpp"
#include "platform/run_tree.hpp"

namespace korvane::platform {
namespace {

volatile std::sig_atomic_t ending = 0;

void on_end_signal(int) { ending = 1; }

}  // namespace

int run_child_guard(int input, std::string_view mark_prefix) {
  // A session that ends sends its signals to the program and the guard alike; the guard then
  // still does its work before it goes.
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
  char byte;
  while (!ending) {
    const ssize_t n = ::read(input, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  // A run that was starting a process at that moment is looked at again.
  RunScope scope;
  scope.mark = std::string(mark_prefix);
  scope.mark_is_prefix = true;
  for (int round = 0; round < 3 && end_run(scope) > 0; ++round) {
  }
  return 0;
}

}  // namespace korvane::platform
