#pragma once
/// Absolute URLs as browsers read them: parsing by the WHATWG URL Standard's basic parser (no
/// base URL) and the standard serialization of the result.
///
/// Links reach the program as text from other programs; reading them the way a browser does
/// settles what "the same link" means: the scheme comes out in lower case, white space and
/// controls at the ends are dropped, tabs and line breaks inside are removed, characters outside
/// each component's safe set are percent-encoded, "." and ".." path segments are resolved, and
/// hosts of the special schemes (http, https, ws, wss, ftp, file) are lower-cased, with IPv4 and
/// IPv6 addresses in their canonical form. One gap: a special scheme's host with non-ASCII
/// characters would need IDNA processing, which this reader does not do; such a URL is refused.
/// Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

/// The serialization of `input` parsed as an absolute URL, or none when it does not parse.
/// Invalid UTF-8 in `input` is read as U+FFFD.
std::optional<std::string> normalize_url(std::string_view input);

}  // namespace korvane
