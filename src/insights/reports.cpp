/*
 * Takes a question through the engine to a saved Markdown report. The raw output of
 * run_think_question is in the form render_report_markdown expects: that function reads it once
 * for the citations and again, through think_answer_text, for the answer. The finished document
 * goes to save_report_markdown, which adds the current time and leaves naming and writing to the
 * brain export helpers. The steps share no state and do not call one another, so the caller
 * carries each result to the next. The seconds helpers at the top stand apart from that path.
 */
#include "insights/reports.hpp"

#include <chrono>
#include <vector>

#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "brain/exports.hpp"
#include "platform/date.hpp"

namespace korvane::insights {
namespace {

// A stream that is not valid UTF-8 counts as empty, as the engine's answer would otherwise hold
// replacement characters the user never wrote.
std::string strict_text(std::string_view bytes) { return utf8::decode_strict(bytes).value_or(""); }

// The output as one JSON value, when it is exactly one.
std::optional<json> output_value(std::string_view output) {
  // Trimming drops the line feed a program usually prints last. Decoding is lossy here, as in the
  // plain-text fallback of think_answer_text, so a bad byte does not by itself discard the answer.
  auto parsed = parse_json(utf8::trim(utf8::decode_lossy(output)));
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

std::int64_t unix_seconds_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : secs;
}

std::optional<std::int64_t> seconds_marker_value(std::string_view bytes) {
  auto text = utf8::decode_strict(bytes);
  if (!text) return std::nullopt;
  const std::string trimmed = utf8::trim(*text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < trimmed.size() && (trimmed[pos] == '+' || trimmed[pos] == '-')) {
    negative = trimmed[pos] == '-';
    ++pos;
  }
  // Blank text or a lone sign ends here; without this check the loop would not run and the result
  // would be 0.
  if (pos == trimmed.size()) return std::nullopt;
  // Accumulated negatively so that the smallest value fits.
  std::int64_t value = 0;
  for (; pos < trimmed.size(); ++pos) {
    const char c = trimmed[pos];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, because signed overflow is undefined. Division rounds toward zero,
    // which gives the exact lowest value that still fits. With digit 8 the bound is
    // -922337203685477580, so that value passes and becomes INT64_MIN; with digit 9 the bound is
    // -922337203685477579 and the same value is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign has no positive 64-bit form, and negating INT64_MIN
    // would overflow.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

Result<std::string> run_think_question(std::string_view profile, std::string_view question) {
  auto child = brain::spawn_engine(profile, {"--think", std::string(question)});
  if (!child) return Error{child.error()};
  const auto ran = brain::collect_engine_output(*child);
  if (!ran) return Error{ran.error()};
  if (ran->status.success()) return strict_text(ran->out);
  // Messages that are not valid UTF-8 become empty in strict_text and so end in the fixed text
  // below, too.
  auto err = utf8::trim(strict_text(ran->err));
  if (err.empty()) return fail("think fehlgeschlagen");
  return fail(std::move(err));
}

std::string think_answer_text(std::string_view output) {
  // JSON that is no object, or whose answer is missing or not a string, falls through and is shown
  // as its raw text.
  if (auto value = output_value(output); value && value->is_object()) {
    if (auto it = value->find("answer"); it != value->end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return utf8::trim(utf8::decode_lossy(output));
}

std::optional<std::string> citation_label(const json& source) {
  if (source.is_string()) return source.get<std::string>();
  if (!source.is_object()) return std::nullopt;
  // The order of this list decides, not the order in the object: {"id": "7", "slug": "a"} gives
  // "a". A member that is not a string is passed over for the next key.
  for (const char* key : {"title", "slug", "name", "page", "id"}) {
    if (auto it = source.find(key); it != source.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

std::string render_report_markdown(std::string_view label, std::string_view question,
                                   std::string_view output) {
  std::vector<std::string> sources;
  if (auto value = output_value(output); value && value->is_object()) {
    if (auto it = value->find("citations"); it != value->end() && it->is_array()) {
      for (const auto& source : *it) {
        // Sources without a label are dropped, so a list holding nothing else leaves out the whole
        // section below.
        if (auto text = citation_label(source)) sources.push_back(std::move(*text));
      }
    }
  }
  std::string document = "# ";
  document.append(label);
  document.append("\n\n## Frage\n\n");
  document.append(question);
  document.append("\n\n## Antwort\n\n");
  document.append(think_answer_text(output));
  document.append("\n");
  if (!sources.empty()) {
    document.append("\n## Quellen\n\n");
    for (const auto& source : sources) {
      document.append("- ");
      document.append(source);
      document.append("\n");
    }
  }
  return document;
}

Result<std::string> save_report_markdown(std::string_view label, std::string_view document) {
  return save_report_markdown_at(label, document, unix_seconds_now());
}

Result<std::string> save_report_markdown_at(std::string_view label, std::string_view document,
                                            std::int64_t secs) {
  return brain::export_markdown(brain::labelled_stem("korvane-bericht-", label, std::to_string(secs), ".md"),
                                document);
}

}  // namespace korvane::insights
