#pragma once
/// Desktop notifications of the program: a title and a body, nothing else (no icon, sound or
/// action). Every failure is ignored. Safe from any thread.

#include <string>

#include "core/handle.hpp"

namespace korvane::core {

inline void notify(AppHandle app, std::string title, std::string body) {
  app.shell.notify(std::move(title), std::move(body));
}

}  // namespace korvane::core
