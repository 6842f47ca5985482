#pragma once
/// How the web views paint, decided once at start, before any thread or web view exists (the web
/// processes inherit the environment). Without a GPU, GL is a software renderer (Mesa's
/// llvmpipe), and painting through it costs frames and start-up time (shader programs compiled
/// on first use) for nothing: there WebKit's Skia paints on the CPU instead. Machines with a GPU
/// paint as WebKit chooses. Cheap: a look at /dev/dri and the environment, no GL context.

#include <filesystem>
#include <string>

#include "platform/folders.hpp"

namespace korvane::platform {

/// The WebKit variable that has Skia paint on the CPU.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

struct WebDrawing {
  bool cpu_painting = false;  ///< set kCpuPaintingVariable to "1"
  std::string reason;         ///< why, for the log; empty on a machine with a GPU
};

/// Whether `dri` (normally /dev/dri) holds a DRM render node ("renderD…") this process may open
/// for reading and writing. A card without a render node (a display-only driver) draws nothing.
bool has_render_node(const std::filesystem::path& dri);

/// The choice for a machine with or without a render node and this environment. A user's own
/// kCpuPaintingVariable (any value) is theirs and stays as it is. LIBGL_ALWAYS_SOFTWARE set true
/// forces Mesa to software even with a GPU.
WebDrawing choose_web_drawing(bool render_node, const EnvLookup& env);

/// Decides for this machine (/dev/dri and the process environment), sets the variable when
/// chosen and logs why once. Call before any thread starts: it may change the environment.
void choose_web_drawing_at_start();

}  // namespace korvane::platform
