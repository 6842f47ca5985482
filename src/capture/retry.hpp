#pragma once
/// Sending a failed push again from its history entry.
///
/// The engine attaches to a failure the material it needs for a second attempt (`retry`); the
/// history keeps it. A retry writes that material to a private temporary file (created
/// exclusively, removed when the run has ended) and starts an ordinary push session in repush
/// mode, without standard input, whose events and outcomes flow like any session's. The retried
/// entry is marked deleted only once the retry has pushed the item: a retry that fails again,
/// is cancelled or dies leaves the entry in the list (next to the new outcome). Safe from any
/// thread.

#include <cstdint>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/handle.hpp"

namespace korvane::capture {

/// The payload handed to the engine for the entry: a copy of its `retry`, with `file` set to
/// the entry's `file` (null when it has none) when that copy is an object.
json retry_payload(const json& entry);

/// Starts the retry of history entry `id` and answers the new session id. Errors:
/// "Verlaufseintrag nicht gefunden", "Nur fehlgeschlagene Pushes koennen erneut gesendet
/// werden", "retry_unavailable", the system's text when the payload cannot be written,
/// "python3 konnte nicht gestartet werden: {e}", "kein stdout am Kindprozess".
Result<std::uint64_t> retry_push(core::AppHandle& app, std::uint64_t id);

}  // namespace korvane::capture
