/*
 * Enters the engine as an MCP server in two foreign configuration files and reports what is there.
 * Both installers take the same path: check for the assistant's folder, read its file, drop the
 * earlier entry, add a new one and write the result back. A failure before the write returns at
 * once, so the file on disk keeps its content. The JSON file is edited as a parsed document, the
 * TOML file as text. The status query reads the same files but turns failures into false.
 */
#include "integrations/mcp_clients.hpp"

#include "integrations/foreign_config.hpp"

namespace korvane::integrations {
namespace {

// Command and arguments stay separate strings, so a path with spaces needs no shell quoting here.
json claude_entry(const Site& site) {
  return json{{"command", brain::engine_python_path(site.engine)},
              {"args", json::array({brain::engine_script_path(site.engine), "--mcp-serve"})}};
}

}  // namespace

// The leading line feed sets the block apart: after "a = 1\n" comes an empty line, then the
// header.
std::string codex_block(const std::string& python, const std::string& script) {
  return "\n" + std::string(kCodexHeader) + "\ncommand = " + toml_quoted(python) + "\nargs = [" +
         toml_quoted(script) + ", \"--mcp-serve\"]\n";
}

Result<std::string> install_desktop_mcp(const Site& site) {
  if (!is_folder(site.places.claude_dir)) {
    return fail("Claude Desktop scheint nicht installiert zu sein.");
  }
  const auto file = site.places.claude_config();
  auto read = read_config_file(file);
  if (!read) return fail(read.error());
  json document = json::object();
  // A read without a value starts from an empty object; text that does not parse ends the install
  // instead of being replaced.
  if (*read) {
    auto parsed = parse_claude_config(**read);
    if (!parsed) return fail("claude_desktop_config.json: " + parsed.error());
    document = std::move(parsed).value();
  }
  if (!document.is_object()) return fail("claude_desktop_config.json hat unerwartetes Format");
  // Only a missing member is created. One that is present but null or an array fails the check
  // below and is not overwritten.
  if (!document.contains("mcpServers")) document["mcpServers"] = json::object();
  json& servers = document["mcpServers"];
  if (!servers.is_object()) return fail("mcpServers hat unerwartetes Format");
  // Removal comes before insertion, or it could take the new entry too. The reference points into
  // the document, so both edits reach the written text.
  remove_program_servers(servers);
  servers["Korvane"] = claude_entry(site);
  if (auto written = write_config_file(file, claude_config_text(document)); !written) {
    return fail(written.error());
  }
  return std::string(
      "Korvane als MCP-Proxy eingetragen (folgt dem Push-Ziel) — Claude Desktop neu starten.");
}

Result<std::string> install_codex_mcp(const Site& site) {
  if (!is_folder(site.places.codex_dir())) {
    return fail("Codex scheint nicht installiert zu sein (~/.codex fehlt).");
  }
  const auto file = site.places.codex_config();
  auto read = read_config_file(file);
  if (!read) return fail(read.error());
  // Cutting first keeps a repeated install from defining the same table twice, which TOML forbids.
  std::string text = cut_codex_block(read->value_or(std::string()));
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += codex_block(brain::engine_python_path(site.engine), brain::engine_script_path(site.engine));
  if (auto written = write_config_file(file, text); !written) return fail(written.error());
  return std::string("Korvane als MCP-Server in Codex eingetragen.");
}

ordered_json mcp_status(const Places& places) {
  bool desktop_configured = false;
  if (auto read = read_config_file(places.claude_config()); read && *read) {
    if (auto parsed = parse_claude_config(**read); parsed && parsed->is_object()) {
      const auto servers = parsed->find("mcpServers");
      // The end check must come first, since the iterator is dereferenced after it.
      desktop_configured =
          servers != parsed->end() && servers->is_object() && has_program_server(*servers);
    }
  }
  bool codex_configured = false;
  if (auto read = read_config_file(places.codex_config()); read && *read) {
    codex_configured = find_codex_block(**read).has_value();
  }
  ordered_json status;
  status["desktop_available"] = is_folder(places.claude_dir);
  status["desktop_configured"] = desktop_configured;
  status["codex_available"] = is_folder(places.codex_dir());
  status["codex_configured"] = codex_configured;
  return status;
}

ordered_json mcp_endpoints(const Site& site, const settings::Settings& settings) {
  ordered_json out;
  out["proxy_command"] = "\"" + brain::engine_python_path(site.engine) + "\" \"" +
                         brain::engine_script_path(site.engine) + "\" --mcp-serve";
  const unsigned port = settings.mcp_http_port == 0 ? 8765u : settings.mcp_http_port;
  out["local_http_url"] =
      settings.mcp_http_enabled ? "http://127.0.0.1:" + std::to_string(port) + "/mcp" : "";
  std::string url;
  // The first profile with the default id wins; without a match the URL stays empty.
  for (const auto& profile : settings.gbrain_profiles) {
    if (profile.id == settings.default_gbrain) {
      url = profile.url;
      break;
    }
  }
  out["gbrain_url"] = url;
  return out;
}

}  // namespace korvane::integrations
