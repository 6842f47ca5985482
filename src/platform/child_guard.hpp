#pragma once
/// The program's servers and engine runs end with it, also when it does not end by its own quit
/// (killed, or its session gone). A small guard process, started once by the running instance,
/// waits on a pipe whose other end only the program holds. When the program is gone, the pipe
/// ends and the guard ends every process that carries this instance's run mark (run_tree.hpp):
/// the servers and engine runs the program started with `Command::track_descendants`, with all
/// they started. The guard is a program of its own, `korvane-guard` beside the program file
/// (src/guard_main.cpp): it links only the run tree, so it does not map the GUI's libraries.
///
/// A death signal set on each child would not do: it follows the thread that started the child,
/// and the program's worker threads come and go.

#include <filesystem>
#include <string_view>

namespace korvane::platform {

/// The guard's file name, in the folder of the program file.
inline constexpr std::string_view kGuardProgramName = "korvane-guard";

/// The guard's file for the program file `program`: the one beside it.
std::filesystem::path guard_program_beside(const std::filesystem::path& program);

/// Starts the guard, once per process, from `guard`, a path that names the file (it is not
/// searched for). Answers whether it runs; logs why not otherwise.
bool start_child_guard(const std::filesystem::path& guard);

/// The guard: waits until `input` ends (or a signal to end comes), then ends every process whose
/// run mark begins with `mark_prefix`. Answers the exit code.
int run_child_guard(int input, std::string_view mark_prefix);

}  // namespace korvane::platform
