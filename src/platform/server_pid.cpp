/*
 * Keeps a record of a started server in a file so that a later run can find that process and kill
 * it. record_server_pid stores the process id with its start time, program and arguments;
 * stop_stale_server reads them back and compares them with /proc before it sends a signal. The
 * start time is what ties the record to one process, because the system hands out ids again. Both
 * sides read the process through read_process_info, so they compare values obtained in the same
 * way.
 */
#include "platform/server_pid.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

std::optional<ServerIdentity> identity_from(const json& record) {
  const auto program = record.find("program");
  const auto args = record.find("args");
  if (program == record.end() || !program->is_string() || args == record.end() || !args->is_array()) {
    return std::nullopt;
  }
  ServerIdentity identity{program->get<std::string>(), {}};
  for (const auto& arg : *args) {
    // One argument that is not text voids the whole identity; skipping it would leave a shorter
    // list that could match another command line.
    if (!arg.is_string()) return std::nullopt;
    identity.args.push_back(arg.get<std::string>());
  }
  return identity;
}

// False as well once the process is a zombie, since read_process_info gives none for it; the wait
// in stop_stale_server ends on that.
bool same_process(int pid, std::uint64_t start_time) {
  const auto info = read_process_info(pid);
  return info && info->start_time == start_time;
}

}  // namespace

std::optional<ProcessInfo> read_process_info(int pid) {
  if (pid <= 0) return std::nullopt;
  const fs::path proc = "/proc/" + std::to_string(pid);
  struct stat owner {};
  // The owner of the /proc folder serves as the process's user id, which stop_stale_server
  // compares with its own.
  if (::stat(proc.c_str(), &owner) != 0) return std::nullopt;
  const auto stat_text = read_whole_file(proc / "stat");
  const auto cmdline = read_whole_file(proc / "cmdline");
  if (!stat_text.bytes || !cmdline.bytes) return std::nullopt;
  // "pid (comm) state ppid pgrp ...": the name may hold blanks and parentheses.
  const auto close = stat_text.bytes->rfind(')');
  // Searching from the end finds the parenthesis that closes the name: for "7 (a) b) S 1 7" the
  // fields start at "S".
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat_text.bytes->substr(close + 1));
  std::vector<std::string> tokens;
  for (std::string token; fields >> token;) tokens.push_back(token);
  // tokens[0] is field 3 (state); the process group is field 5, the start time field 22.
  if (tokens.size() < 20 || tokens[0] == "Z") return std::nullopt;
  ProcessInfo info;
  info.uid = owner.st_uid;
  try {
    // The index is the field number minus 3, so field 5 is tokens[2] and field 22 is tokens[19];
    // the size check above covers both.
    info.group = std::stoi(tokens[2]);
    info.start_time = std::stoull(tokens[19]);
  } catch (...) {
    return std::nullopt;
  }
  std::string arg;
  for (char c : *cmdline.bytes) {
    // Each NUL ends one argument, so "a", NUL, NUL, "b", NUL gives "a", an empty argument and "b".
    if (c == '\0') {
      info.argv.push_back(std::move(arg));
      arg.clear();
    } else {
      arg.push_back(c);
    }
  }
  // Keeps a last argument that has no NUL behind it.
  if (!arg.empty()) info.argv.push_back(std::move(arg));
  return info;
}

bool argv_matches(const std::vector<std::string>& argv, const ServerIdentity& identity) {
  const std::size_t want = identity.args.size() + 1;
  // One extra leading word is accepted, such as the interpreter that the kernel puts before a
  // script. With two arguments want is 3; an argv of 4 words gives at = 1, and the comparison
  // starts at the second word.
  if (argv.size() != want && argv.size() != want + 1) return false;
  const std::size_t at = argv.size() - want;
  if (argv[at] != identity.program) return false;
  for (std::size_t i = 0; i < identity.args.size(); ++i) {
    if (argv[at + 1 + i] != identity.args[i]) return false;
  }
  return true;
}

Status record_server_pid(const fs::path& file, int pid, const ServerIdentity& identity) {
  // Fails if the process has already ended, so no record is written for it.
  const auto info = read_process_info(pid);
  if (!info) return fail("the started server is not visible in /proc");
  json record = {{"pid", pid},
                 {"start_time", info->start_time},
                 {"program", identity.program},
                 {"args", identity.args}};
  return write_file_atomic(file, dump_compact(record));
}

bool stop_stale_server(const fs::path& file, const ServerIdentity& expected) {
  const auto text = read_whole_file(file);
  if (!text.bytes) return false;
  // The record is used up before it is judged: whatever the checks below decide, the next run does
  // not meet it again.
  remove_server_pid(file);
  auto record = parse_json(*text.bytes);
  if (!record.ok() || !record->is_object()) return false;
  // The upper bound is the largest int, so the casts of the id below lose nothing.
  const auto pid = exact_integer(record->value("pid", json()), 1, 0x7fffffff);
  const auto start = record->find("start_time");
  const auto recorded = identity_from(*record);
  if (!pid || start == record->end() || !start->is_number_unsigned() || !recorded ||
      *recorded != expected) {
    return false;
  }
  const auto start_time = start->get<std::uint64_t>();
  const auto info = read_process_info(static_cast<int>(*pid));
  // All of these must hold before a signal goes out: same start time, same user and the expected
  // command line.
  if (!info || info->start_time != start_time || info->uid != ::getuid() ||
      !argv_matches(info->argv, expected)) {
    return false;
  }
  // Our servers lead a process group of their own; anything else loses only its own process.
  const int target = info->group == *pid ? -static_cast<int>(*pid) : static_cast<int>(*pid);
  if (::kill(target, SIGKILL) != 0) return false;
  log_line("stop_stale_server", "stopped a server left by an earlier run", std::to_string(*pid));
  // It is not our child: wait for it to disappear (or turn zombie) for a few seconds at most.
  for (int i = 0; i < 50 && same_process(static_cast<int>(*pid), start_time); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Leaves the file in place and does not look at whether the process still runs.
std::optional<ServerIdentity> recorded_server_identity(const fs::path& file) {
  const auto text = read_whole_file(file);
  if (!text.bytes) return std::nullopt;
  auto record = parse_json(*text.bytes);
  if (!record.ok() || !record->is_object()) return std::nullopt;
  return identity_from(*record);
}

void remove_server_pid(const fs::path& file) {
  std::error_code ec;
  // The error_code overload does not throw on a file system error, and a file that is already gone
  // is no error.
  fs::remove(file, ec);
}

}  // namespace korvane::platform
