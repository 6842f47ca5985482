#pragma once
/// How a window with a web view is built: label, page, title, sizes (logical pixels) and frame.

#include <optional>
#include <string>

namespace korvane::platform {

struct WindowSpec {
  std::string label;
  std::string page;  ///< path inside the asset store: "index.html", "quicknote", ...
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;  ///< both or neither
  std::optional<int> min_height;
  bool decorated = true;
  bool always_on_top = false;
  bool centered = false;
};

}  // namespace korvane::platform
