#pragma once
/// File names as text for the page, and back to the bytes they are.
///
/// A Linux path is bytes; JSON and the page hold text. A path that is valid UTF-8 is its own
/// text. Any other path (`bad-\xff\xfe.md`, handed over on a command line) would lose its bytes
/// to replacement characters and name a file that does not exist, so it travels as its file URI
/// ("file:///home/anna/bad-%FF%FE.md"): every byte kept, and no absolute path begins that way.
/// Pure; safe from any thread.

#include <string>
#include <string_view>

namespace korvane::platform {

/// The text a path travels as.
std::string path_to_text(std::string_view bytes);

/// The bytes of a path given as text: a file URI gives back the bytes it holds; any other text
/// is the path itself.
std::string path_from_text(std::string_view text);

}  // namespace korvane::platform
