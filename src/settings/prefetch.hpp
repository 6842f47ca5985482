#pragma once
/// The first start's runtime probe, started early.
///
/// A first start writes the default settings, and those need `local_brain_stdio_url()`, which
/// probes the local runtime with child processes (about half a second). Started at launch on a
/// thread of its own, the probe runs beside the window's start-up instead of on the main thread
/// at set-up. Safe from any thread.

namespace korvane::settings {

/// Starts the probe; every `local_brain_stdio_url()` made until it answers takes its answer
/// (waiting for it), later calls probe afresh as always. A second call before that is ignored.
void prefetch_local_brain_stdio_url();

}  // namespace korvane::settings
