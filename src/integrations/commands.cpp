/*
 * Maps the names of the integration commands to their handlers. Most handlers are wrapped by
 * with_site, which hands them a newly built Site; the MCP HTTP status and restart work on the
 * state held by the app, and the uninstaller builds its own UninstallSite. Handlers read their
 * arguments, call one or two functions from the neighbouring modules and shape the outcome as a
 * CommandResult. The logic itself stays in those modules, so a change here mostly concerns names,
 * arguments and reply form.
 */
#include "integrations/commands.hpp"

#include "core/command_steps.hpp"
#include "integrations/extension.hpp"
#include "integrations/mcp_clients.hpp"
#include "integrations/mcp_http.hpp"
#include "integrations/skills.hpp"
#include "integrations/state.hpp"
#include "integrations/print_share.hpp"
#include "integrations/services.hpp"
#include "integrations/uninstall.hpp"
#include "settings/storage.hpp"

namespace korvane::integrations {
namespace {

using core::CommandContext;
using core::CommandResult;

// Each command looks at the program's places afresh.
template <class F>
core::CommandHandler with_site(F body) {
  // The Site is a temporary that lives until body returns. A body may use the reference during the
  // call but must not keep it for later work.
  return [body](CommandContext& ctx) -> CommandResult { return body(ctx, Site{}); };
}

}  // namespace

const core::CommandTable& integrations_commands() {
  // Built on the first call and shared by later ones; the language makes this initialization safe
  // when several threads arrive together. The names are what callers send, so renaming one breaks
  // its callers.
  static const core::CommandTable table = {
      {"skill_status", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return skill_status(site);
       })},
      {"install_skill", with_site([](CommandContext& ctx, const Site& site) -> CommandResult {
         KORVANE_TRY(target, ctx.args.string("target"));
         // The argument is dereferenced only after KORVANE_TRY, which has to leave the handler
         // when it is missing.
         return core::reply(install_skill(site, *target));
       })},
      {"export_skill", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(export_skill(site));
       })},
      {"export_skill_package", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(export_skill_package(site));
       })},
      {"install_desktop_mcp", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(install_desktop_mcp(site));
       })},
      {"install_codex_mcp", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(install_codex_mcp(site));
       })},
      {"mcp_status", with_site([](CommandContext&, const Site& site) -> CommandResult {
         // Needs just the places, not the whole Site.
         return mcp_status(site.places);
       })},
      {"mcp_endpoints", with_site([](CommandContext&, const Site& site) -> CommandResult {
         // Settings are loaded on each call, so the endpoints follow the settings as stored at
         // that moment.
         return mcp_endpoints(site, settings::load_settings());
       })},
      {"export_desktop_extension",
       with_site([](CommandContext&, const Site& site) -> CommandResult {
         // The callee gives a Result holding a path; core::reply turns both the path and a failure
         // into the command's answer.
         return core::reply(export_desktop_extension(site));
       })},
      {"mcp_http_status",
       [](CommandContext& ctx) -> CommandResult { return mcp_http_status(state_of(ctx.app)); }},
      {"restart_mcp_http",
       [](CommandContext& ctx) -> CommandResult {
         // A refused start shows as the status's bind error.
         (void)start_mcp_http(state_of(ctx.app));
         // Read after the start attempt, so this one reply already describes the server as the
         // restart left it.
         return mcp_http_status(state_of(ctx.app));
       }},
      {"generate_mcp_http_token",
       [](CommandContext&) -> CommandResult { return ordered_json(generate_mcp_http_token()); }},
      {"quick_action_status", with_site([](CommandContext&, const Site& site) -> CommandResult {
         // Quick action and text service share the same three functions and differ in the
         // ServiceKind alone. A handler with the wrong kind would still compile and act on the
         // other service.
         return to_json(service_status(site, ServiceKind::QuickAction));
       })},
      {"install_quick_action", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(install_service(site, ServiceKind::QuickAction));
       })},
      {"remove_quick_action", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(remove_service(site, ServiceKind::QuickAction));
       })},
      {"text_service_status", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return to_json(service_status(site, ServiceKind::TextService));
       })},
      {"install_text_service", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(install_service(site, ServiceKind::TextService));
       })},
      {"remove_text_service", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(remove_service(site, ServiceKind::TextService));
       })},
      {"share_shortcut_command", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(share_shortcut_command(site));
       })},
      {"open_shortcuts_app",
       [](CommandContext&) -> CommandResult { return core::reply(open_shortcuts_app(platform::os())); }},
      {"print_service_status", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return to_json(print_service_status(site));
       })},
      {"install_print_service", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(install_print_service(site, capture::system_source_env()));
       })},
      {"uninstall_plan",
       [](CommandContext&) -> CommandResult {
         // Starts as an array, so that an empty plan is answered with [] and not with null.
         ordered_json items = ordered_json::array();
         for (const auto& item : uninstall_plan(UninstallSite{})) items.push_back(to_json(item));
         return items;
       }},
      {"uninstall_perform",
       [](CommandContext& ctx) -> CommandResult {
         KORVANE_TRY(include, ctx.args.boolean("includeBrainData"));
         // Works from a new UninstallSite and receives nothing from an earlier uninstall_plan
         // call. What the user was shown and what is handled agree only as far as both functions
         // find the same things.
         return to_json(uninstall_perform(UninstallSite{}, *include));
       }},
      {"remove_print_service", with_site([](CommandContext&, const Site& site) -> CommandResult {
         return core::reply(remove_print_service(site));
       })},
  };
  return table;
}

}  // namespace korvane::integrations
