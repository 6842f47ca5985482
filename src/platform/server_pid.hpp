#pragma once
/// Pid files of the program's long-running local servers (the speech server, the local search
/// servers, the MCP HTTP server), so that a server left behind by an earlier run (a crash, a
/// kill) can be stopped at the next start without killing anything by pattern.
///
/// A start records the server's pid, the process's start time (from /proc) and its identity:
/// the program and its arguments. At the next start `stop_stale_server` kills that pid, with its
/// process group, only when /proc still shows the same process: the same start time, this user,
/// and an argument vector that is the expected program followed by exactly the expected
/// arguments (behind an interpreter for a script). A stale or foreign record is removed and
/// nothing is killed; a stop removes the record. Linux only (elsewhere nothing matches). Blocks
/// for a moment at most; safe from any thread, one caller per file at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::platform {

/// What a server process is.
struct ServerIdentity {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ServerIdentity&) const = default;
};

/// A process as /proc shows it.
struct ProcessInfo {
  std::uint64_t start_time = 0;  ///< clock ticks after boot
  unsigned uid = 0;
  int group = 0;                 ///< its process group
  std::vector<std::string> argv;
};
std::optional<ProcessInfo> read_process_info(int pid);

/// Whether `argv` is `identity`'s program and arguments, alone or after one interpreter.
bool argv_matches(const std::vector<std::string>& argv, const ServerIdentity& identity);

/// Writes the record of a just started server (0600, atomically).
Status record_server_pid(const std::filesystem::path& file, int pid, const ServerIdentity& identity);

/// Kills the recorded server when it is still the same process and `expected`; removes the
/// record in any case. True when a process was killed.
bool stop_stale_server(const std::filesystem::path& file, const ServerIdentity& expected);

/// The identity a record names; none when there is no readable record. For servers whose
/// arguments change between runs (a host, a port), so the caller can check the kind of server
/// before passing the record's own identity to `stop_stale_server`.
std::optional<ServerIdentity> recorded_server_identity(const std::filesystem::path& file);

/// Removes the record (a stop of the server).
void remove_server_pid(const std::filesystem::path& file);

}  // namespace korvane::platform
