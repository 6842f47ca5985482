#include "runtime/commands.hpp"

#include "base/utf8.hpp"
#include "runtime/libreoffice.hpp"

namespace korvane::runtime {

using core::CommandContext;
using core::CommandResult;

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
  };
  return table;
}

}  // namespace korvane::runtime
