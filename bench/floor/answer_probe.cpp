// Preloaded (LD_PRELOAD) into a program on the GTK + WebKitGTK stack by bench/outside: notes the
// monotonic time of the program's first script-message reply, its first answered command, in
// the file KORVANE_ANSWER_PROBE names, then passes the call on. The program itself is unchanged.
// The preload is dropped from the environment at once, so the program's children run without it.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

using ReturnValue = void (*)(void* reply, void* value);

char g_path[4096];

__attribute__((constructor)) void take_settings() {
  if (const char* path = std::getenv("KORVANE_ANSWER_PROBE")) {
    std::snprintf(g_path, sizeof g_path, "%s", path);
  }
  unsetenv("LD_PRELOAD");
  unsetenv("KORVANE_ANSWER_PROBE");
}

void note_time() {
  if (!g_path[0]) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  const int size = std::snprintf(line, sizeof line, "%lld.%09ld\n", static_cast<long long>(now.tv_sec),
                                 now.tv_nsec);
  const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line, static_cast<size_t>(size)) < 0) {
    // Nothing to do: the runner sees no time and says so.
  }
  ::close(fd);
}

}  // namespace

extern "C" void webkit_script_message_reply_return_value(void* reply, void* value) {
  static const auto next =
      reinterpret_cast<ReturnValue>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value"));
  static std::atomic<bool> noted{false};
  next(reply, value);
  if (!noted.exchange(true)) note_time();
}
