#pragma once
/// The wire form of the IPC bridge between a page and the program.
///
/// A page posts one JSON text per call: {"command": name, "args": value}. The answer is one JSON
/// text: {"ok": result} or {"error": text}; the page's script resolves or rejects its promise
/// with it. A long answer goes over in parts (platform/answer_parts.hpp). Events reach a page as an event name and the payload's JSON text, handed to the
/// page's script as arguments, never pasted into script source.
///
/// Pure functions; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::platform {

struct BridgeRequest {
  std::string command;
  json args;  ///< an empty object when the page gave none
  /// Keys that an object inside the arguments gave twice (the value keeps the last one), as
  /// paths from `args`, in the order of the text.
  std::vector<JsonKeyPath> repeated_keys;
};

/// The request of one call. A list of byte values under `args.bytes` (a pasted image, megabytes
/// of it) is read straight into one binary value instead of a tree of numbers, which would cost
/// tens of bytes per image byte; anything else in that place is kept as it came, so the argument
/// reader reports it as usual.
Result<BridgeRequest> parse_bridge_message(std::string_view text);

std::string encode_bridge_answer(const Result<ordered_json>& answer);
/// The answer whose value is the JSON text `value`, put in the envelope as it is.
std::string encode_bridge_value(std::string_view value);

/// The absolute local paths named by a text/uri-list drop, in order, as text (`path_to_text`):
/// comment lines and addresses that are not local files are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace korvane::platform
