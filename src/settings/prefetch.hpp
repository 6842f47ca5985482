#pragma once
/// The first start's runtime probe, started early.
///
/// A first start writes the default settings, and those need `local_brain_stdio_url()`, which
/// probes the local runtime with child processes (about half a second). Started at launch on a
/// thread of its own, the probe runs beside the window's start-up instead of on the main thread
/// at set-up. Safe from any thread.

#include <functional>
#include <string>

namespace korvane::settings {

/// How `local_brain_stdio_url()` probes: the local runtime's discovery, which lives above the
/// settings and so is handed in by the program before anything reads them. Without one the URL
/// is empty.
void set_local_brain_probe(std::function<std::string()> probe);

/// Starts the probe; every `local_brain_stdio_url()` made until it answers takes its answer
/// (waiting for it), later calls probe afresh as always. A second call before that is ignored.
void prefetch_local_brain_stdio_url();

}  // namespace korvane::settings
