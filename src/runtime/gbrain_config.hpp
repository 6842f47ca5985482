#pragma once
/// The local GBrain's configuration: its config.json in ".gbrain" below the home folder, read and
/// edited directly (embedding model and dimensions, the OpenAI key, the file's rights), and the
/// reranker set through GBrain's own `config set`; and the rotation of the database backup that
/// GBrain leaves behind at a rebuild.
///
/// config.json is GBrain's file: an edit keeps every member it does not touch (only the order of
/// keys and the layout change: keys in ascending byte order, two-space indentation, no final line
/// break). The edit is atomic: the new text goes to a temporary file (0600) beside the file the
/// path resolves to, then replaces it, so a link to config.json stays a link. A file that cannot
/// be read or parsed, or that holds a byte-order mark, repeated keys or invalid UTF-8, is left
/// untouched. Writers in this program share the document lock of that file.
///
/// Blocks while files are read or GBrain runs; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/onboarding.hpp"
#include "settings/settings.hpp"

namespace korvane::runtime {

/// ".gbrain/config.json" below `user_profile_dir`.
std::filesystem::path gbrain_config_path(const Discovery& d);

/// Restricts config.json to the user when it is a regular file; a failure goes to the log only.
void enforce_gbrain_config_perms(const std::filesystem::path& config);

struct EmbeddingConfig {
  std::optional<std::string> model;  ///< trimmed; none when missing, not a string or blank
  std::uint32_t dimensions = 0;      ///< 0 unless an integer from 0 to 2^32-1
  bool operator==(const EmbeddingConfig&) const = default;
};

/// What config.json says about embeddings; an unreadable or invalid file reads as none and 0.
EmbeddingConfig read_gbrain_embedding_config(const std::filesystem::path& config);
/// The same for a caller about to change the brain: a file that cannot be read, parsed (as an
/// edit parses it) or is no object fails with the edit's texts.
Result<EmbeddingConfig> load_gbrain_embedding_config(const std::filesystem::path& config);

/// Reads config.json, lets `change` edit the object, and writes it back. Errors:
/// "config.json lesen: …", "config.json parsen: …", "config.json hat ein unerwartetes Format",
/// "config.json schreiben: …"; on every one of them the file keeps its bytes.
/// Every value the program does not set keeps its text (numbers as they were written).
Status edit_gbrain_config_json(const std::filesystem::path& config,
                               const std::function<void(json& object)>& change);

/// Sets `embedding_model` to `model`.
Status update_gbrain_config_json(const std::filesystem::path& config, const std::string& model);

/// With the embedding provider "openai" (trimmed, exact) and a key that is not blank, writes the
/// trimmed key into config.json as `openai_api_key`. Best effort: a failure goes to the log
/// (without the key) and nowhere else.
void set_gbrain_openai_key(const std::filesystem::path& config, const settings::Settings& settings);

/// Moves ".gbrain/brain.pglite.bak" to ".gbrain/brain.pglite.bak.prev" (whatever was there first
/// is removed) when the backup exists; errors are ignored.
void rotate_pglite_backup(const Discovery& d);

/// Switches GBrain's reranker on with the settings' reranker model, or off; each GBrain run is
/// made with PATH `path_value` and its outcome dropped.
void apply_reranker_config(const Discovery& d, const settings::Settings& settings,
                           const std::string& path_value, const RuntimeProbe& probe);

}  // namespace korvane::runtime
