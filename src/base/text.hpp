#pragma once
/// Small text helpers shared by the parsers of tool output and documents, and file-name parts
/// made safe. Pure; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

/// The lines of `text` without their line ends ("\n" or "\r\n"); no empty piece after a final
/// line end. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text);

/// Replaces U+0000, "/" and ":" by "-" and every other control character (U+0001..U+001F,
/// U+007F..U+009F) by a space; every other character stays, so the result has as many
/// characters as the input. Invalid UTF-8 is read lossily first.
std::string sanitize_file_name(std::string_view text);

/// One word for a POSIX shell: the text in single quotes, a quote inside written as '\''.
/// Whatever the text holds ("$", a backquote, a double quote), the shell takes it unchanged.
std::string shell_quoted(std::string_view text);

}  // namespace korvane
