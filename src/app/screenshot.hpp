#pragma once
/// Capture of a screen region for the push pipeline.
///
/// A capture runs on a detached thread of its own: the desktop's interactive region grabber
/// (ImageMagick's `import`, found through the tool table) writes a PNG into a new file in the
/// private temporary folder, "Screenshot <date> <time> <random>.png". Only a non-empty image
/// counts: it is queued in `StartupFiles`, the main window comes forward and "files-received" {}
/// goes out; the file then stays for the push. Without an image the file is removed: a grabber
/// that explained itself on standard error (or could not be started) gives the notification
/// "Bildschirmaufnahme fehlgeschlagen: …", one that ended silently (the user cancelled) nothing.

#include <string>

#include "core/handle.hpp"

namespace korvane::app {

/// The date and time part of the file name, "2024-05-17 09.05.03" in local time; "Ausschnitt"
/// when the date cannot be had.
std::string screenshot_stamp();

/// Starts one capture thread and returns at once. Any thread.
void start_screenshot_capture(core::AppHandle app);

/// The capture itself, on the calling thread (the capture thread's body).
void screenshot_thread(core::AppHandle app);

}  // namespace korvane::app
