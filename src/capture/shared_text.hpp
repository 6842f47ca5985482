#pragma once
/// Text shared with the program from outside: the caller writes it into a temporary file and
/// starts the program with "--push-shared-text" and the file's path. The text goes to the engine
/// ("--push-shared", the text on standard input, the default knowledge base's environment) with
/// no preview and no decision, and the outcome is reported like a push outcome: a history line,
/// an "engine-event" to every window and, on failure, a notification.
///
/// The temporary file is removed once the engine run has ended (whatever its outcome), but only
/// when it is the program's own: made by its share service ("korvane-share.XXXXXX" in the
/// temporary folder) or in its private temporary folder. Any other file is the user's and stays;
/// so does a file that could not be read as UTF-8 text. A failed push keeps the text in the
/// `content` of its history line. Each push runs on a detached thread
/// of its own; several can run at once and share no lock here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/handle.hpp"

namespace korvane::capture {

/// The `name` of every record and event of a shared text.
inline constexpr std::string_view kSharedTextName = "Geteilter Text";
/// The `file` of the outcome when the temporary file could not be read.
inline constexpr std::string_view kSharedTextReadId = "shared-text-read";

/// "shared-text-" and the Unix time in milliseconds.
std::string shared_text_id(std::uint64_t unix_ms);

/// Starts `push_shared_text` for `path` on a new detached thread and returns at once.
void start_shared_text_push(core::AppHandle app, std::string path);

/// The push itself; returns when its outcome has been reported. Any thread.
void push_shared_text(core::AppHandle app, const std::string& path);

/// Reports a failed shared text: history line, "engine-event" and the notification
/// "Teilen fehlgeschlagen: {error}". The text, when it was read, stays in the history line's
/// `content`: the temporary file is gone by then, and the user must not lose what was shared.
void report_share_failure(core::AppHandle app, const std::string& file, std::string_view name,
                          const std::string& error,
                          const std::optional<std::string>& text = std::nullopt);

/// How many shared-text threads have not ended yet (tests wait for 0 before their Shell goes).
std::size_t running_shared_text_pushes();

}  // namespace korvane::capture
