#pragma once
/// The health wait of the local llama-server processes: probe "http://127.0.0.1:<port>/health"
/// until it answers 200 or the time is up. Blocks the caller (a worker thread); safe from any
/// thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvane::runtime {

/// "http://127.0.0.1:<port>/health".
std::string health_url(std::uint16_t port);

/// True as soon as a probe answers 200; false once `limit` has passed (tested before each
/// probe, so at least one probe is made; a probe may take its own 3 s on top). Between probes it
/// sleeps 700 ms. `gave_up`, when given, is asked before each probe: true ends the wait at once
/// with false (the server process has ended, say).
bool wait_for_health(std::uint16_t port, std::chrono::milliseconds limit,
                     const std::function<bool()>& gave_up = {});

/// Test overrides of a server's port and health deadline from the environment variable `name`:
/// digits only, a port from 1 to 65535, a deadline up to a day in milliseconds; anything else
/// counts as unset.
std::optional<std::uint16_t> port_from_env(const char* name);
std::optional<std::chrono::milliseconds> deadline_from_env(const char* name);

}  // namespace korvane::runtime
