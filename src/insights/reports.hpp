#pragma once
/// Report files: the file-name part of a report's or draft's label.
/// Pure and safe from any thread.

#include <string>
#include <string_view>

namespace korvane::insights {

/// The label made safe as one file-name part (`sanitize_file_name`), trimmed, cut to its first
/// 80 characters and trimmed again; "Bericht" when nothing is left. Never holds "/".
std::string file_label_slug(std::string_view label);

}  // namespace korvane::insights
