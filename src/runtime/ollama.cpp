#include "runtime/ollama.hpp"

#include "base/utf8.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "runtime/labeled_command.hpp"

namespace korvane::runtime {
namespace {

std::string_view before_colon(std::string_view text) { return text.substr(0, text.find(':')); }

// The first run of characters that are not white space; empty for a blank line.
std::string first_word(std::string_view line) {
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const char32_t c = utf8::next_char(line, pos);
    if (utf8::is_white_space(c)) {
      if (start != std::string_view::npos) return std::string(line.substr(start, at - start));
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
}

}  // namespace

ordered_json OllamaStatus::to_json() const {
  ordered_json value = ordered_json::object();
  value["installed"] = installed;
  value["model_present"] = model_present;
  return value;
}

bool ollama_lists_model(std::string_view list_output, std::string_view model) {
  const auto name = before_colon(model);
  std::size_t begin = 0;
  while (begin < list_output.size()) {
    std::size_t end = list_output.find('\n', begin);
    if (end == std::string_view::npos) end = list_output.size();
    auto line = list_output.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A blank line names no model, whatever the requested name is.
    const auto word = first_word(line);
    if (!word.empty() && (word == model || before_colon(word) == name)) return true;
    begin = end + 1;
  }
  return false;
}

OllamaStatus ollama_status(std::string_view model) {
  OllamaStatus status;
  // An override is taken as given by the table; here it counts only when it names a program.
  const auto found = platform::find_tool(platform::Tool::Ollama);
  const auto program = found ? platform::find_in_path(found->string(), "") : std::nullopt;
  status.installed = program.has_value();
  const auto wanted = utf8::trim(model);
  if (!status.installed || wanted.empty()) return status;
  platform::Command command;
  command.program = program->string();
  command.args = {"list"};
  auto ran = platform::run(command);
  if (!ran.ok() || !ran->status.success()) return status;
  status.model_present = ollama_lists_model(utf8::decode_lossy(ran->out), wanted);
  return status;
}

Result<std::string> ollama_pull_model(std::string_view model) {
  const auto wanted = utf8::trim(model);
  if (wanted.empty()) return Error{"Kein Modellname angegeben."};
  platform::Command command;
  // A missing program fails its start, which names the reason.
  const auto program = platform::find_tool(platform::Tool::Ollama);
  command.program = program ? program->string() : "ollama";
  command.args = {"pull", std::string(wanted)};
  if (auto pulled = run_labeled_command(std::move(command), "Ollama-Modell laden"); !pulled) {
    return Error{pulled.error()};
  }
  return "Modell " + std::string(wanted) + " geladen";
}

}  // namespace korvane::runtime
