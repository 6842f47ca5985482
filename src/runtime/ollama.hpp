#pragma once
/// Ollama's models, through its command-line program only (the program never talks to the
/// Ollama server itself): whether `ollama` is installed and lists a model, and the pull of a
/// model.
///
/// `ollama` is found through the tool table (an override or PATH). The model name reaches the
/// program as one argument, never as shell text. Both block the caller (a worker thread); the
/// pull waits for Ollama without a time limit. No state is kept.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::runtime {

/// {"installed","model_present"}.
struct OllamaStatus {
  bool installed = false;
  bool model_present = false;
  ordered_json to_json() const;
};

/// Whether the output of "ollama list" names `model` (already trimmed, not empty): a line's
/// first word equals it, or the word's name before its first colon equals the model's name
/// before its first colon. Exact and case-sensitive; the header line counts like any other.
bool ollama_lists_model(std::string_view list_output, std::string_view model);

/// Failures of the look-up or of the list read as false.
OllamaStatus ollama_status(std::string_view model);

/// Runs "ollama pull {model}" (the model trimmed) and answers "Modell {model} geladen". Errors:
/// "Kein Modellname angegeben." (nothing started) and the labeled texts of "Ollama-Modell laden".
Result<std::string> ollama_pull_model(std::string_view model);

}  // namespace korvane::runtime
