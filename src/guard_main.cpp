// korvane-guard: the child guard of a running korvane (see platform/child_guard.hpp). It waits
// on its standard input, which the program holds, and takes the program's run-mark prefix.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/child_guard.hpp"

int main(int argc, char** argv) {
  // An empty prefix would take every instance's runs.
  if (argc != 2 || std::strlen(argv[1]) == 0) {
    std::fprintf(stderr, "usage: korvane-guard RUN-MARK-PREFIX (started by korvane)\n");
    return 2;
  }
  return korvane::platform::run_child_guard(STDIN_FILENO, argv[1]);
}
