#pragma once
/// How the web views draw, decided once before the first one is made. Without a GPU, GL is a
/// software renderer (Mesa's llvmpipe): compositing through it costs frames and start-up time
/// (shader programs compiled on first use) and buys nothing, so there the views paint without
/// GL compositing. Machines with a GPU draw as WebKit chooses. Cheap: a look at /dev/dri and the
/// environment, no GL context.

#include <filesystem>
#include <string>

#include "platform/folders.hpp"

namespace korvane::platform {

struct WebDrawing {
  bool without_gl = false;  ///< paint without GL compositing
  std::string reason;       ///< why, for the log; empty on a machine with a GPU
};

/// Whether `dri` (normally /dev/dri) holds a DRM render node ("renderD…") this process may open
/// for reading and writing. A card without a render node (a display-only driver) draws nothing.
bool has_render_node(const std::filesystem::path& dri);

/// The choice for a machine with or without a render node and this environment. A user's own
/// WEBKIT_DISABLE_COMPOSITING_MODE or WEBKIT_FORCE_COMPOSITING_MODE (any value) is theirs:
/// WebKit then decides alone. LIBGL_ALWAYS_SOFTWARE set true forces Mesa to software even with a
/// GPU.
WebDrawing choose_web_drawing(bool render_node, const EnvLookup& env);

/// The choice for this machine (/dev/dri and the process environment).
WebDrawing web_drawing();

}  // namespace korvane::platform
