/*
 * Runs the engine as a child process for pasted images, attachments and finished meetings, and
 * turns the page's loosely typed JSON into a checked record first. For a meeting,
 * read_meeting_payload validates the value, meeting_document rebuilds it from the record, and
 * finalize_meeting_blocking feeds it to the engine's standard input. Images and attachments travel
 * as file paths in the arguments instead, with an environment chosen by the file. Settings are
 * loaded afresh for each run, and no state is kept between calls.
 */
#include "audio/meeting.hpp"

#include <array>
#include <chrono>
#include <optional>

#include "base/utf8.hpp"
#include "brain/engine_write.hpp"
#include "platform/path_text.hpp"
#include "platform/temp.hpp"
#include "settings/storage.hpp"

namespace korvane::audio {
namespace {

// The order is also the element order of the array form. It must agree with the switch in
// read_payload_field and with the "3" in repeated_field, since "attachments" sits at index 3;
// moving a name without changing both would put values into the wrong members.
constexpr std::array<std::string_view, 7> kPayloadFields = {
    "title", "body", "transcript", "attachments", "participants", "started_at", "ended_at"};
// Index i here belongs to slots[i] in read_attachment, so both lists must keep the same order.
constexpr std::array<std::string_view, 2> kAttachmentFields = {"slug", "name"};

template <std::size_t N>
bool is_field(const std::array<std::string_view, N>& fields, std::string_view key) {
  for (auto field : fields) {
    if (field == key) return true;
  }
  return false;
}

Error invalid_type(const json& found, std::string_view expected) {
  return Error{"invalid type: " + describe_json_value(found) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view name) { return Error{"missing field `" + std::string(name) + "`"}; }

Status read_text(const json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

// Stops at the first element that is not a string. The output then still holds the elements before
// it, so a caller has to discard it on failure, as read_meeting_payload does with its whole
// record.
Status read_texts(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  for (const auto& element : value) {
    std::string text;
    if (auto read = read_text(element, text); !read) return read;
    out.push_back(std::move(text));
  }
  return {};
}

// Takes both forms. As an array, ["a"] fills the slug and leaves the name empty, ["a", "b"] fills
// both, and an empty or three-element array is refused by its length. As an object, the slug is
// required and the name may be absent.
Result<MeetingAttachment> read_attachment(const json& value) {
  MeetingAttachment attachment;
  std::array<std::string*, 2> slots = {&attachment.slug, &attachment.name};
  if (value.is_array()) {
    if (value.size() > slots.size()) return invalid_length(value.size(), "fewer elements in array");
    if (value.empty()) return invalid_length(0, "struct MeetingAttachment with 2 elements");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_text(value[i], *slots[i]); !read) return Error{read.error()};
    }
    return attachment;
  }
  if (!value.is_object()) return invalid_type(value, "struct MeetingAttachment");
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (key != kAttachmentFields[i]) continue;
      if (auto read = read_text(member, *slots[i]); !read) return Error{read.error()};
    }
  }
  // Checked after the loop, so a mistyped name is reported ahead of a missing slug.
  if (!value.contains("slug")) return missing_field("slug");
  return attachment;
}

Status read_attachments(const json& value, std::vector<MeetingAttachment>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  for (const auto& element : value) {
    auto attachment = read_attachment(element);
    if (!attachment) return Error{attachment.error()};
    out.push_back(std::move(*attachment));
  }
  return {};
}

// Reads one payload field (by its place in the declaration) into the record.
Status read_payload_field(std::size_t index, const json& value, MeetingPayload& payload) {
  switch (index) {
    case 0: return read_text(value, payload.title);
    case 1: return read_text(value, payload.body);
    case 2: return read_text(value, payload.transcript);
    case 3: return read_attachments(value, payload.attachments);
    case 4: return read_texts(value, payload.participants);
    case 5: return read_text(value, payload.started_at);
    // Stands for index 6, ended_at. Both loops in read_meeting_payload stay below the size of
    // kPayloadFields, so no higher index gets here.
    default: return read_text(value, payload.ended_at);
  }
}

// The first repeated key of the record: a field of the payload, or of an attachment inside its
// list (by the list's key, or its place in the array form). Other keys may repeat; the last value
// wins, as everywhere else.
std::optional<std::string> repeated_field(const json& value, const std::vector<JsonKeyPath>& repeated) {
  for (const auto& path : repeated) {
    if (path.size() == 1 && value.is_object() && is_field(kPayloadFields, path[0])) return path[0];
    // Three steps lead to a key inside an attachment: the list, the element, the key.
    // {"attachments", "0", "slug"} yields "slug", and so does {"3", "0", "slug"} when the record
    // came as an array.
    const bool in_attachments =
        path.size() == 3 && ((value.is_object() && path[0] == "attachments") || (value.is_array() && path[0] == "3"));
    if (in_attachments && is_field(kAttachmentFields, path[2])) return path[2];
  }
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return utf8::decode_lossy(path.native()); }

// Starts the command and collects its end; a failed start names the system's error.
std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative count; without the clamp the cast would wrap
  // it into a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A missing member and one of another type both give the empty string, so callers cannot
// distinguish them from a member that really is empty.
std::string string_member(const json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

brain::EngineStart meeting_engine_start(const settings::Settings& settings,
                                        const std::vector<std::string>& args,
                                        const std::filesystem::path& file_path,
                                        const brain::EngineLocation& where) {
  // The file path only selects the environment here and is not added to the arguments; a caller
  // has to name the file in args as well.
  return {.args = args,
          .env = settings::engine_env_for_file(settings, file_path, settings.default_gbrain),
          .start_error = brain::kEngineStartFailed,
          .where = where};
}

settings::EnvList finalize_env(const settings::Settings& settings) {
  settings::EnvList env = settings::engine_env_for_profile(settings, settings.default_gbrain);
  if (settings.llm_profiles.empty()) return env;
  // The empty list has returned above, so front() is valid. The first profile is the fallback, and
  // the first one whose id equals default_profile replaces it: with profiles "a" and "b", a
  // default of "b" picks b, while an unknown "x" leaves a.
  const settings::LlmProfile* chosen = &settings.llm_profiles.front();
  for (const auto& profile : settings.llm_profiles) {
    if (profile.id == settings.default_profile) {
      chosen = &profile;
      break;
    }
  }
  auto model = settings::llm_profile_env(*chosen);
  env.insert(env.end(), model.begin(), model.end());
  return env;
}

AttachmentPushResult attachment_result_from(const json& value) {
  AttachmentPushResult result;
  // An answer that is valid JSON but not an object gives the empty result rather than an error, so
  // push_attachment_blocking still reports success for it.
  if (!value.is_object()) return result;
  result.slug = string_member(value, "slug");
  result.name = string_member(value, "name");
  result.method = string_member(value, "method");
  if (auto it = value.find("chars"); it != value.end()) {
    // Tested before the signed case, because a count above the signed 64-bit maximum would turn
    // negative when read as std::int64_t. Negative numbers, fractions and non-numbers fall through
    // both branches and leave 0.
    if (it->is_number_unsigned()) {
      result.chars = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      result.chars = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  return result;
}

ordered_json to_json(const AttachmentPushResult& result) {
  ordered_json out = ordered_json::object();
  out["slug"] = result.slug;
  out["name"] = result.name;
  out["chars"] = result.chars;
  out["method"] = result.method;
  return out;
}

Result<std::string> analyze_image_blocking(std::string_view bytes) {
  // The time keeps the file recognisable; the random part keeps two pastes of one millisecond
  // apart.
  auto image = platform::write_temp_file("korvane-paste-" + std::to_string(unix_millis()) + "-",
                                         ".png", bytes);
  if (!image) return fail("Bild konnte nicht zwischengespeichert werden: " + image.error());
  const std::string image_path = path_text(image->path());
  // The temporary file belongs to the object in image, so that object must stay alive until
  // run_engine has returned; the engine opens the file by the path in its arguments.
  auto output = brain::run_engine(meeting_engine_start(
      settings::load_settings(), {"--analyze-image", image_path, "--meeting-context"}, image->path()));
  {
    // Removed after its run, whatever the outcome.
    platform::TempFile done = std::move(*image);
  }
  if (!output) return fail(output.error());
  if (!output->status.success()) return fail(brain::failed_run_message(*output, brain::engine_error_text));
  return utf8::trim_end(utf8::decode_lossy(output->out));
}

Result<AttachmentPushResult> push_attachment_blocking(const std::string& given) {
  // A dropped file whose name is not UTF-8 is held by the page as its file URI.
  const std::string path = platform::path_from_text(given);
  auto output = brain::run_engine(meeting_engine_start(
      settings::load_settings(), {"--push-file", path, "--source-type", "meeting-attachment"}, path));
  if (!output) return fail(output.error());
  if (!output->status.success()) return fail(brain::failed_run_message(*output, brain::engine_error_text));
  // The whole standard output, apart from surrounding white space, has to be a single JSON value;
  // an extra line of plain text around it makes the push fail here even though the engine exited
  // with success.
  auto value = parse_json(utf8::trim(utf8::decode_lossy(output->out)));
  if (!value) return fail(brain::unexpected_engine_output(value.error()));
  return attachment_result_from(*value);
}

Result<MeetingPayload> read_meeting_payload(const json& value, const std::vector<JsonKeyPath>& repeated) {
  // Comes first because the parsed value holds one entry per key and no longer shows a repetition;
  // the separate list of paths is the evidence for it.
  if (auto field = repeated_field(value, repeated)) return fail("duplicate field `" + *field + "`");
  MeetingPayload payload;
  if (value.is_array()) {
    if (value.size() > kPayloadFields.size()) {
      return invalid_length(value.size(), "fewer elements in array");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_payload_field(i, value[i], payload); !read) return Error{read.error()};
    }
    // Checked after the elements are read, so a wrong type is reported first: [5] fails on the
    // type of the title, ["T"] on its length of 1. Two elements are enough, since title and body
    // are the required fields and the rest keep their empty defaults.
    if (value.size() < 2) return invalid_length(value.size(), "struct MeetingPayload with 7 elements");
    return payload;
  }
  if (!value.is_object()) return invalid_type(value, "struct MeetingPayload");
  // Unknown keys match no name and are skipped. A field of the wrong type ends the loop at once,
  // so it is reported ahead of a missing title or body.
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < kPayloadFields.size(); ++i) {
      if (key != kPayloadFields[i]) continue;
      if (auto read = read_payload_field(i, member, payload); !read) return Error{read.error()};
    }
  }
  if (!value.contains("title")) return missing_field("title");
  if (!value.contains("body")) return missing_field("body");
  return payload;
}

json attachments_json(const std::vector<MeetingAttachment>& attachments) {
  json list = json::array();
  for (const auto& attachment : attachments) {
    list.push_back({{"slug", attachment.slug}, {"name", attachment.name}});
  }
  return list;
}

// All seven members are written even when empty, so optional fields the page left out reach the
// engine as "" or an empty list instead of being absent.
json meeting_document(const MeetingPayload& payload) {
  json document = json::object();
  document["title"] = payload.title;
  document["body"] = payload.body;
  document["transcript"] = payload.transcript;
  document["attachments"] = attachments_json(payload.attachments);
  document["participants"] = payload.participants;
  document["started_at"] = payload.started_at;
  document["ended_at"] = payload.ended_at;
  return document;
}

Result<std::string> finalize_meeting_blocking(const json& document) {
  const auto settings = settings::load_settings();
  // Both outputs drain while the document is written, so an engine that talks before it has
  // read everything cannot stall the write; one that ends early fails the write, never hangs.
  brain::EngineStart start;
  start.args = {"--push-meeting"};
  start.env = finalize_env(settings);
  // Needed because run_engine is handed the document as text to write to the child's standard
  // input.
  start.in = platform::Stdio::Pipe;
  start.start_error = brain::kEngineStartFailed;
  auto output = brain::run_engine(start, brain::write_payload_text(document));
  if (!output) return fail(output.error());
  if (!output->input_error.empty()) {
    // Whether the write or the exit is seen first is a race; an engine that said why it
    // stopped is believed, else the write's own error tells what happened.
    const std::string said = brain::engine_error_text(utf8::decode_lossy(output->err));
    // A failed write is a failure even after exit code 0, because the engine did not take in the
    // whole document. With exit code 0 or nothing usable on the error output, the write's error is
    // returned; with a non-zero code and a message, the message is.
    if (output->status.success() || said.empty()) return fail(output->input_error);
    return fail(said);
  }
  auto value = brain::engine_write_outcome(*output);
  if (!value) return fail(value.error());
  // A missing slug is not an error: the run has succeeded by this point, so the caller gets "" and
  // not a failure.
  return value->is_object() ? string_member(*value, "slug") : std::string();
}

}  // namespace korvane::audio
