#pragma once
/// The local runtime's part of the shared state: the local search servers' slots
/// (runtime/local_search.hpp). Reached through `state_of`; safe from any thread, as the slots
/// are.

#include "core/handle.hpp"
#include "runtime/local_search.hpp"

namespace korvane::runtime {

struct RuntimeState {
  LlamaServers llama_servers;
};

/// The local runtime's part of the shared state behind `app`.
RuntimeState& state_of(const core::AppHandle& app);

}  // namespace korvane::runtime
