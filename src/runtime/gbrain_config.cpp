/*
 * Reads and edits GBrain's config.json, sets its reranker through GBrain runs and rotates the
 * database backup. Edits pass through edit_gbrain_config_json, which hands the parsed object to a
 * callback and lets platform::edit_document write it back. Reading has a lenient form that turns
 * every failure into empty values and a strict one that reports it. Key storage, file rights,
 * rotation and reranker runs are best effort: their callers get no error back.
 */
#include "runtime/gbrain_config.hpp"

#include <cerrno>
#include <limits>

#include "base/json_number_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/keep_aside.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"
#include "runtime/gbrain_cli.hpp"
#include "runtime/labeled_command.hpp"
#include "settings/file_rights.hpp"
#include "settings/model_specs.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Runs one GBrain step whose outcome nobody waits for; a command that cannot be built is skipped.
void run_quietly(const Discovery& d, const RuntimeProbe& probe, const std::string& path_value,
                 const GbrainArgs& run, const std::string& label) {
  auto command = gbrain_run_command(d, probe, path_value, run);
  if (!command) return;
  if (auto ran = run_labeled_command(std::move(*command), label); !ran) {
    log_line("apply_reranker_config", "GBrain run failed", ran.error());
  }
}

// config.json's object, read as an edit reads it.
Result<json> read_config_object(const fs::path& file) {
  // The three failures stay apart because each has its own text: the file could not be read, it is
  // not valid JSON, or its top level is not an object.
  const platform::FileRead read = platform::read_whole_file(file);
  if (!read.bytes) return fail("config.json lesen: " + platform::os_error_text(read.error));
  JsonParseOptions strict;
  // A repeated key would leave it open which value counts, so such a file is refused here, while
  // read_gbrain_embedding_config parses with the default options.
  strict.reject_duplicate_keys = true;
  auto parsed = parse_json(*read.bytes, strict);
  if (!parsed) return fail("config.json parsen: " + parsed.error());
  if (!parsed->is_object()) return fail("config.json hat ein unerwartetes Format");
  return std::move(parsed).value();
}

EmbeddingConfig embedding_config_of(const json& object) {
  EmbeddingConfig result;
  if (auto model = object.find("embedding_model"); model != object.end() && model->is_string()) {
    std::string trimmed = utf8::trim(model->get_ref<const std::string&>());
    if (!trimmed.empty()) result.model = std::move(trimmed);
  }
  if (auto dims = object.find("embedding_dimensions"); dims != object.end()) {
    // The range is checked before the cast, so the cast cannot cut off bits: 768 stays 768, while
    // 4294967296 is out of range and becomes 0, not a wrapped number. A missing key gives 0 too.
    const auto count = exact_integer(*dims, 0, std::numeric_limits<std::uint32_t>::max());
    result.dimensions = static_cast<std::uint32_t>(count.value_or(0));
  }
  return result;
}

}  // namespace

fs::path gbrain_config_path(const Discovery& d) {
  return fs::path(user_profile_dir(d)) / ".gbrain" / "config.json";
}

void enforce_gbrain_config_perms(const fs::path& config) {
  // A config.json that does not exist yet is a normal state and ends here without a log line. The
  // test follows links, so a link to a regular file goes on to the restriction.
  if (!regular_file(config)) return;
  if (auto restricted = settings::restrict_file_to_user(config); !restricted) {
    log_line("enforce_gbrain_config_perms", "ACL fuer " + config.string() + " fehlgeschlagen",
             restricted.error());
  }
}

EmbeddingConfig read_gbrain_embedding_config(const fs::path& config) {
  const platform::FileRead read = platform::read_whole_file(config);
  // A file that could not be read is parsed as empty text, which is not valid JSON, so it takes
  // the same way out as a broken file.
  auto parsed = parse_json(read.bytes.value_or(""));
  if (!parsed || !parsed->is_object()) return {};
  return embedding_config_of(*parsed);
}

Result<EmbeddingConfig> load_gbrain_embedding_config(const fs::path& config) {
  auto object = read_config_object(config);
  if (!object) return Error{object.error()};
  return embedding_config_of(*object);
}

Status edit_gbrain_config_json(const fs::path& config, const std::function<void(json&)>& change) {
  // Only the layout may change: numbers keep the text they were written in.
  const auto read = [](const platform::FileRead& current) -> Result<json> {
    if (!current.bytes) return fail("config.json lesen: " + platform::os_error_text(current.error));
    auto parsed = parse_json_keeping_number_texts(*current.bytes);
    if (!parsed) return fail("config.json parsen: " + parsed.error());
    if (!parsed->is_object()) return fail("config.json hat ein unerwartetes Format");
    return std::move(parsed).value();
  };
  // `change` returns nothing and so cannot refuse the edit; conditions have to be tested before
  // the call, as set_gbrain_openai_key does.
  return platform::edit_document(
      config, read, [&](json& object) -> Result<bool> { change(object); return true; },
      dump_pretty_keeping_number_texts, {.mode = 0600, .write_error_prefix = "config.json schreiben: "});
}

Status update_gbrain_config_json(const fs::path& config, const std::string& model) {
  // Adds the key or replaces its value. `embedding_dimensions` is not touched, so a caller
  // switching to a model with another vector size must deal with that separately.
  return edit_gbrain_config_json(config, [&](json& object) { object["embedding_model"] = model; });
}

void set_gbrain_openai_key(const fs::path& config, const settings::Settings& settings) {
  if (utf8::trim(settings.embedding_provider) != "openai") return;
  const std::string key = utf8::trim(settings.embedding_api_key);
  // A blank key in the settings leaves a key already stored in config.json in place; it does not
  // delete it.
  if (key.empty()) return;
  auto edited = edit_gbrain_config_json(config, [&](json& object) { object["openai_api_key"] = key; });
  if (!edited) log_line("set_gbrain_openai_key", "OpenAI-Key nicht gespeichert", edited.error());
}

void rotate_pglite_backup(const Discovery& d) {
  const fs::path folder = fs::path(user_profile_dir(d)) / ".gbrain";
  const fs::path bak = folder / "brain.pglite.bak";
  const fs::path prev = folder / "brain.pglite.bak.prev";
  std::error_code ec;
  // Tested before anything is removed: without a new backup, the older ".prev" copy must survive.
  if (!fs::exists(bak, ec)) return;
  (void)platform::remove_tree(prev);
  // The target has to be gone first, since a rename cannot replace a folder that still has
  // contents. If the removal failed, the rename's error lands in `ec` and is dropped.
  fs::rename(bak, prev, ec);
}

void apply_reranker_config(const Discovery& d, const settings::Settings& settings,
                           const std::string& path_value, const RuntimeProbe& probe) {
  const auto spec = settings::reranker_model_spec(settings);
  if (!spec) {
    run_quietly(d, probe, path_value, gbrain_config_set(GbrainConfigKey::RerankerEnabled, "false"),
                "Reranker an/aus");
    return;
  }
  run_quietly(d, probe, path_value, gbrain_config_set(GbrainConfigKey::RerankerEnabled, "true"),
              "Reranker an/aus");
  // Runs even when switching the reranker on has failed, because run_quietly reports no outcome.
  run_quietly(d, probe, path_value, gbrain_config_set(GbrainConfigKey::RerankerModel, *spec),
              "Reranker-Modell");
}

}  // namespace korvane::runtime
