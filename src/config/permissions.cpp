/*
 * Grants or refuses what a page asks for, from a permission set passed in by the caller; nothing
 * is remembered between calls. A command passes three gates in order: the page's address, a
 * capability that names the window, and, for dotted names, an explicit grant. Addresses for the
 * opener are matched against prefix patterns of the same set. Refusals come back as error values.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "config/asset_store.hpp"

namespace korvane::config {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

Error refused(std::string_view command) {
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

PermissionSet default_permission_set() {
  PermissionSet set;
  set.capabilities.push_back(Capability{
      .identifier = "app-windows",
      .windows = {"main", "quicknote", "overlay", "meeting", "context"},
      // Windows may only close and hide themselves; showing, moving and resizing stay with the
      // program. Opening a file with its default program is not granted, revealing it is.
      .commands = {"app.version", "answer.part", "answer.forget", "event.listen", "event.unlisten", "event.emit_to",
                   "window.close", "window.hide", "dialog.open", "dialog.save",
                   "opener.open_url", "opener.reveal", "process.exit", "process.restart",
                   "updater.check", "updater.download_and_install"},
  });
  set.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

// A dot anywhere decides: "window.close" needs a grant, "save_note" does not. A program command
// named with a dot would therefore be refused until a capability lists it.
bool is_framework_command(std::string_view command) {
  return command.find('.') != std::string_view::npos;
}

bool is_app_page(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin);
  if (uri.size() < prefix.size() || !equals_ignoring_case(uri.substr(0, prefix.size()), prefix)) {
    return false;
  }
  // The origin must end here: "korvane-app://localhost.example" or "...localhost:1" or
  // "...localhost@host" name another authority.
  if (uri.size() == prefix.size()) return true;
  // In range, because an address exactly as long as the origin has already returned above.
  const char next = uri[prefix.size()];
  return next == '/' || next == '?' || next == '#';
}

Status check_command(const PermissionSet& set, std::string_view window_label,
                     std::string_view page_uri, std::string_view command) {
  if (!is_app_page(page_uri)) return refused(command);
  const bool framework = is_framework_command(command);
  // Capabilities add up: one that names the window but lacks the command does not refuse, the
  // search goes on to the next. A window that no capability names is refused even program
  // commands.
  for (const auto& capability : set.capabilities) {
    if (!contains(capability.windows, window_label)) continue;
    if (!framework || contains(capability.commands, command)) return {};
  }
  return refused(command);
}

bool opener_allows(const PermissionSet& set, std::string_view url) {
  for (const auto& pattern : set.opener_url_patterns) {
    // A pattern without a closing star grants nothing, not even the identical address. With it,
    // the rest is a prefix: "mailto:*" is compared as "mailto:", so "MAILTO:a" matches.
    if (pattern.empty() || pattern.back() != '*') continue;
    const std::string_view prefix = std::string_view(pattern).substr(0, pattern.size() - 1);
    if (url.size() >= prefix.size() && equals_ignoring_case(url.substr(0, prefix.size()), prefix)) {
      return true;
    }
  }
  return false;
}

Status check_opener_url(const PermissionSet& set, std::string_view url) {
  if (opener_allows(set, url)) return {};
  return fail("The opener may not open " + std::string(url));
}

std::string window_command_target(std::string_view caller_label, std::string_view) {
  return std::string(caller_label);
}

std::optional<std::string> reveal_fallback_folder(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // The part before the last slash, as the file manager would name it: "doc.pdf" lies in ".".
  const std::size_t slash = std::string_view(path).find_last_of('/');
  std::string folder;
  if (slash == std::string_view::npos) {
    folder = ".";
  } else {
    // Steps back over a run of slashes: in "/a//doc.pdf" the last slash is at 3, end moves to 2
    // and the folder is "/a". For "/doc.pdf" end is 0, which means the root.
    std::size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    folder = end == 0 ? "/" : std::string(path.substr(0, end));
  }
  // With the error code a failed lookup does not throw; it reads as "no folder".
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

}  // namespace korvane::config
