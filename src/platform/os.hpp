#pragma once
/// The running operating system, asked at run time. Windows and macOS forms of a step stay as
/// data (commands built by plain functions, tested as data) and run only on their own OS.

#include <optional>
#include <string>

namespace korvane::platform {

enum class Os { Windows, MacOS, Linux };

/// The OS this program runs on (Linux for every build of ours today).
Os os();

/// The processor as `uname -m` names it ("x86_64", "aarch64", ...); empty when unknown.
std::string machine_name();

/// Whether `machine` (a `uname -m` name) is a 64-bit x86 processor.
bool is_x86_64(const std::string& machine);

/// An environment variable when it is set and its value is valid UTF-8 (it may be empty).
/// Reads the process environment afresh on every call; the program never calls setenv once
/// threads run, so this is safe from any thread.
std::optional<std::string> env_text(const char* name);

/// As env_text, but an empty value counts as unset.
std::optional<std::string> env_nonempty(const char* name);

}  // namespace korvane::platform
