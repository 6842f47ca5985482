#include "runtime/commands.hpp"

#include "base/utf8.hpp"
#include "runtime/libreoffice.hpp"
#include "runtime/local_brain.hpp"

namespace korvane::runtime {

using core::CommandContext;
using core::CommandResult;

namespace {

CommandResult text_answer(Result<std::string> text) {
  if (!text) return Error{text.error()};
  return ordered_json(*text);
}

}  // namespace

const core::CommandTable& runtime_commands() {
  static const core::CommandTable table = {
      {"install_libreoffice",
       [](CommandContext&) -> CommandResult {
         auto installed = install_libreoffice();
         if (!installed) return Error{installed.error()};
         return ordered_json(*installed);
       }},
      {"create_example_document",
       [](CommandContext&) -> CommandResult {
         auto written = create_example_document();
         if (!written) return Error{written.error()};
         return ordered_json(utf8::decode_lossy(written->string()));
       }},
      {"local_brain_doctor",
       [](CommandContext&) -> CommandResult {
         auto report = local_brain_doctor(LocalBrainSite{});
         if (!report) return Error{report.error()};
         return ordered_json(*report);
       }},
      {"set_reranker", [](CommandContext&) -> CommandResult { return text_answer(set_reranker(LocalBrainSite{})); }},
      {"set_synthesis_model",
       [](CommandContext&) -> CommandResult { return text_answer(set_synthesis_model(LocalBrainSite{})); }},
  };
  return table;
}

}  // namespace korvane::runtime
