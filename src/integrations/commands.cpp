#include "integrations/commands.hpp"

#include "integrations/extension.hpp"
#include "integrations/mcp_clients.hpp"
#include "integrations/mcp_http.hpp"
#include "integrations/skills.hpp"
#include "integrations/state.hpp"
#include "settings/storage.hpp"

namespace korvane::integrations {
namespace {

using core::CommandContext;
using core::CommandResult;

CommandResult text_reply(Result<std::string> text) {
  if (!text) return Error{text.error()};
  return ordered_json(std::move(text).value());
}

// Each command looks at the program's places afresh.
template <class F>
core::CommandHandler with_site(F body) {
  return [body](CommandContext& ctx) -> CommandResult { return body(ctx, Site{}); };
}

}  // namespace

const core::CommandTable& integrations_commands() {
  static const core::CommandTable table = {
      {"skill_status", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return skill_status(site);
       })},
      {"install_skill", with_site([](CommandContext& ctx, const Site& site) -> CommandResult {
         auto target = ctx.args.string("target");
         if (!target) return Error{target.error()};
         return text_reply(install_skill(site, *target));
       })},
      {"export_skill", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return text_reply(export_skill(site));
       })},
      {"export_skill_package", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return text_reply(export_skill_package(site));
       })},
      {"install_desktop_mcp", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return text_reply(install_desktop_mcp(site));
       })},
      {"install_codex_mcp", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return text_reply(install_codex_mcp(site));
       })},
      {"mcp_status", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return mcp_status(site.places);
       })},
      {"mcp_endpoints", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return mcp_endpoints(site, settings::load_settings());
       })},
      {"export_desktop_extension",
       with_site([](CommandContext&, const Site& site) -> CommandResult {
         return text_reply(export_desktop_extension(site));
       })},
      {"mcp_http_status",
       [](CommandContext& ctx) -> CommandResult { return mcp_http_status(state_of(ctx.app)); }},
      {"restart_mcp_http",
       [](CommandContext& ctx) -> CommandResult {
         start_mcp_http(state_of(ctx.app));
         return mcp_http_status(state_of(ctx.app));
       }},
      {"generate_mcp_http_token",
       [](CommandContext&) -> CommandResult { return ordered_json(generate_mcp_http_token()); }},
  };
  return table;
}

}  // namespace korvane::integrations
