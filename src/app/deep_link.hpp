#pragma once
/// Links of the program's own scheme: "korvane://ask?q=<question>" opens the question overlay
/// and hands it the question; "korvane://push?path=<file>" queues an existing file, named by
/// an absolute path, for the main window, marked as queued by a link so that only the user pushes
/// it.
///
/// Links arrive at launch and later (a second launch hands its links over). Each is first read as
/// an absolute URL and written back in the standard form, so "KORVANE://ask/?q=x" and
/// "korvane://ask?q=x" are the same link; then it goes to a short-lived thread of its own that
/// posts its handling to the main loop. Malformed, unknown or incomplete links are ignored
/// without a message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle.hpp"

namespace korvane::app {

inline constexpr std::string_view kDeepLinkPrefix = "korvane://";

/// Decodes a query key or value: "+" is a space; "%" and two hexadecimal digits (an optional
/// "+" sign in place of the first) is that byte; any other "%" stays. Invalid UTF-8 in the result
/// becomes U+FFFD.
std::string percent_decode(std::string_view text);
/// The same, before the bytes are turned into text.
std::string percent_decode_bytes(std::string_view text);

/// What a link asks for, before any file is looked at.
struct DeepLinkRequest {
  enum class Kind { None, Ask, Push };
  Kind kind = Kind::None;
  std::string value;  ///< the trimmed question, or the trimmed path (bytes)
};

/// Reads a link text in its standard form. Pure.
DeepLinkRequest read_deep_link(std::string_view text);

/// The links of a deep-link event payload (a JSON array of URL texts), each in its standard
/// form; none when the payload is anything else, so the whole event is ignored.
std::optional<std::vector<std::string>> deep_link_event_links(std::string_view payload);

/// Acts on one link. Main thread.
void handle_deep_link(core::AppHandle app, const std::string& text);

/// Hands one link to a new detached thread, which posts `handle_deep_link` to the main loop.
void dispatch_deep_link(core::AppHandle app, std::string text);

/// The listener of later links: every link of a valid payload is dispatched, in order.
void on_deep_link_event(core::AppHandle app, const std::string& payload);

/// The links the program was launched with: those that read as URLs are dispatched, in order.
void dispatch_launch_links(core::AppHandle app, const std::vector<std::string>& links);

}  // namespace korvane::app
