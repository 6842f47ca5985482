#include "platform/bridge_message.hpp"

#include <glib.h>

#include "platform/glib_holders.hpp"

namespace korvane::platform {

Result<BridgeRequest> parse_bridge_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("malformed IPC message: " + parsed.error());
  if (!parsed->is_object()) return fail("malformed IPC message: not an object");
  const auto command = parsed->find("command");
  if (command == parsed->end() || !command->is_string()) {
    return fail("malformed IPC message: no command name");
  }
  BridgeRequest request{command->get<std::string>(), json::object()};
  if (const auto args = parsed->find("args"); args != parsed->end()) {
    request.args = std::move(*args);
  }
  return request;
}

std::string encode_bridge_answer(const Result<ordered_json>& answer) {
  ordered_json envelope = ordered_json::object();
  if (answer.ok()) {
    envelope["ok"] = answer.value();
  } else {
    envelope["error"] = answer.error();
  }
  return dump_compact(envelope);
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    GText hostname;
    GText filename(g_filename_from_uri(line.c_str(), hostname.out(), nullptr));
    // A file on another host is no local path.
    const bool local = filename && (!hostname || g_strcmp0(hostname.get(), "localhost") == 0) &&
                       g_path_is_absolute(filename.get());
    if (local) paths.emplace_back(filename.get());
  }
  return paths;
}

}  // namespace korvane::platform
