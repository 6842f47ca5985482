#pragma once
/// Small text helpers shared by the parsers of tool output and documents.

#include <string_view>
#include <vector>

namespace korvane {

/// The lines of `text` without their line ends ("\n" or "\r\n"); no empty piece after a final
/// line end. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace korvane
