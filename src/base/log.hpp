#pragma once
/// The program's one log form: a single line on standard error,
/// `[korvane] routine: message -- detail` (the ` -- detail` part only when there is a detail).
/// Safe from any thread; lines never interleave. Never pass a secret: one that slips through in
/// outside text (a child's error output) is masked as `mask_secrets` masks it.

#include <string>
#include <string_view>

namespace korvane {

std::string format_log_line(std::string_view routine, std::string_view message,
                            std::string_view detail = {});
void log_line(std::string_view routine, std::string_view message, std::string_view detail = {});

}  // namespace korvane
