#include <cstdio>

int main() {
  std::printf("korvane %s\n", KORVANE_VERSION_TEXT);
  return 0;
}
