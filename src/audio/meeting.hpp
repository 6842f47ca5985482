#pragma once
/// The meeting window's engine runs: a pasted screenshot analysed, an attachment pushed into
/// the default brain at once, and the finished meeting stored as one page.
///
/// Every run is a plain child of the calling thread, with no time limit and no state slot:
/// nothing cancels it and it ends when the engine ends. Runs about a file take the model profile
/// of the file's type; the finished meeting takes the default model profile and never the
/// facts-extraction switch. A pasted image lives in a private temporary file with an exclusive
/// name for the one analysis, and is removed after its run.
///
/// The meeting record comes from the page as an object (or an array by field position) and is
/// read strictly: required fields, exact types, no null, no repeated field; other keys are
/// ignored. The document the engine reads holds exactly seven members in ascending key order.
///
/// The blocking routines wait for a child; call them from a worker. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brain/engine_run.hpp"
#include "platform/process.hpp"
#include "settings/engine_env.hpp"
#include "settings/settings.hpp"

namespace korvane::audio {

/// What the engine answered for a pushed attachment; missing or mistyped members are empty or 0.
struct AttachmentPushResult {
  std::string slug;
  std::string name;
  std::uint64_t chars = 0;
  std::string method;
};

struct MeetingAttachment {
  std::string slug;
  std::string name;
};

struct MeetingPayload {
  std::string title;
  std::string body;
  std::string transcript;
  std::vector<MeetingAttachment> attachments;
  std::vector<std::string> participants;
  std::string started_at;
  std::string ended_at;
};

/// The engine run with `args`, standard input null, both outputs piped, and the environment for
/// a run about `file_path` against the default brain.
brain::EngineStart meeting_engine_start(const settings::Settings& settings,
                                        const std::vector<std::string>& args,
                                        const std::filesystem::path& file_path,
                                        const brain::EngineLocation& where = {});

/// The environment of the finished meeting's run: the default brain, then the model profile
/// named by `default_profile` (else the first; none without profiles).
settings::EnvList finalize_env(const settings::Settings& settings);

/// The members of an attachment push's answer.
AttachmentPushResult attachment_result_from(const json& value);
ordered_json to_json(const AttachmentPushResult& result);

/// Writes `bytes` to "korvane-paste-<ms>-<random>.png" in the private temporary folder, runs
/// the analysis, removes the file and answers the engine's text (trailing white space removed).
Result<std::string> analyze_image_blocking(std::string_view bytes);

/// Pushes the file at `path` (unchecked: the engine judges it; a file URI gives its bytes) as a
/// meeting attachment.
Result<AttachmentPushResult> push_attachment_blocking(const std::string& path);

/// The meeting record from the page's value; `repeated` names the keys that the value's text
/// gave twice (as the bridge read them, inside the value).
Result<MeetingPayload> read_meeting_payload(const json& value, const std::vector<JsonKeyPath>& repeated = {});

/// [{name, slug}, …] in the list's order.
json attachments_json(const std::vector<MeetingAttachment>& attachments);
/// The document on the engine's standard input.
json meeting_document(const MeetingPayload& payload);

/// Stores the meeting: the document is written to the engine's standard input while both
/// outputs drain; the answer is the page's slug ("" when the engine names none).
Result<std::string> finalize_meeting_blocking(const json& document);

}  // namespace korvane::audio
