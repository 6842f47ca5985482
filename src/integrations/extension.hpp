#pragma once
/// The desktop extension package `Korvane.mcpb`: a ZIP archive holding, at its root, a
/// `manifest.json` that starts the engine's stdio MCP server and the program's icon as
/// `icon.png`. Built from a staging folder in the framework's data folder that every export
/// removes and writes anew, so nothing left there by hand reaches the package. Blocks the calling
/// thread while `zip` runs; any thread.

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "integrations/places.hpp"

namespace korvane::integrations {

/// The manifest for the given interpreter and script.
json extension_manifest(const std::string& python, const std::string& script);

/// Writes the stage and packs it; the package's path.
Result<std::string> export_desktop_extension(const Site& site);

}  // namespace korvane::integrations
