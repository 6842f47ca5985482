#pragma once
/// Question reports: a saved question asked in the engine's synthesis mode ("--think"), its
/// answer and sources turned into a Markdown document, and that document saved as a file in the
/// user's Downloads folder.
///
/// The think output is either a JSON object with a string `answer` and optional `citations` (each
/// a string or an object naming a page by `title`, `slug`, `name`, `page` or `id`), or anything
/// else, which is taken whole as the answer. No state is kept. `run_think_question` blocks its
/// thread while the engine runs (no time limit, not cancellable) and `save_report_markdown` while
/// it writes; the rest is pure. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::insights {

/// Runs the engine for `profile` with "--think" and the question as one argument and gives its
/// standard output unchanged (empty when it is not valid UTF-8). A failed start gives the start
/// error; a run that does not end with 0 gives its trimmed standard error, or
/// "think fehlgeschlagen" when that is empty.
Result<std::string> run_think_question(std::string_view profile, std::string_view question);

/// The string `answer` of an output that is one JSON object holding it (unchanged); otherwise
/// the whole output, trimmed.
std::string think_answer_text(std::string_view output);

/// A source's label: a string itself, or the first string member of `title`, `slug`, `name`,
/// `page`, `id` of an object. Anything else has none.
std::optional<std::string> citation_label(const json& source);

/// The report document: title, question, answer and, when any source has a label, the sources.
std::string render_report_markdown(std::string_view label, std::string_view question,
                                   std::string_view output);

/// Writes the document as "korvane-bericht-{label part}-{secs}.md" into the Downloads folder and
/// gives the path. A taken name gets " (2)", " (3)", … instead of being replaced. Errors: the
/// system's text of the failed folder creation or write.
Result<std::string> save_report_markdown(std::string_view label, std::string_view document);
/// The same at a given moment (Unix seconds).
Result<std::string> save_report_markdown_at(std::string_view label, std::string_view document,
                                            std::int64_t secs);

/// Whole seconds since 1970 by the system clock; 0 before that.
std::int64_t unix_seconds_now();
/// A marker file's seconds: UTF-8 text, trimmed, one optional sign and then only decimal digits
/// within the signed 64-bit range; none otherwise.
std::optional<std::int64_t> seconds_marker_value(std::string_view bytes);

}  // namespace korvane::insights
