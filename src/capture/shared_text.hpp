#pragma once
/// Text shared with the program from outside: the caller writes it into a temporary file and
/// starts the program with "--push-shared-text" and the file's path.

#include <string>

#include "app/handle.hpp"

namespace korvane::capture {

/// Starts the push of the text in `path` on a thread of its own and returns at once.
void start_shared_text_push(app::AppHandle app, std::string path);

}  // namespace korvane::capture
