#include "app/deep_link.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/windows.hpp"
#include "base/json.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "platform/file_kind.hpp"
#include "platform/path_text.hpp"
#include "capture/start_files.hpp"

namespace korvane::app {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two bytes after a "%", read as an unsigned number in base 16 the way a standard integer
// parser reads it: a leading "+" is allowed, so "+9" is 9.
std::optional<unsigned char> escaped_byte(char first, char second) {
  const int low = hex_digit(second);
  if (low < 0) return std::nullopt;
  if (first == '+') return static_cast<unsigned char>(low);
  const int high = hex_digit(first);
  if (high < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

std::map<std::string, std::string> query_map(std::string_view query) {
  std::map<std::string, std::string> map;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      std::string key = percent_decode(piece.substr(0, eq));
      // Values stay bytes here: a path is bytes, only a question becomes text.
      std::string value =
          eq == std::string_view::npos ? std::string() : percent_decode_bytes(piece.substr(eq + 1));
      map[std::move(key)] = std::move(value);  // a later key replaces an earlier one
    }
    if (amp == std::string_view::npos) return map;
    query.remove_prefix(amp + 1);
  }
}

// An existing regular file (following links) of the user's in its canonical form, as text. A
// link carries no working folder, so only an absolute path names a file its sender can mean.
std::optional<std::string> canonical_regular_file(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  // Any web page can fire a link: one naming /proc/self/environ would queue the program's secrets.
  if (!platform::is_ordinary_file(resolved)) return std::nullopt;
  return platform::path_to_text(resolved);
}

}  // namespace

std::string percent_decode(std::string_view text) { return utf8::decode_lossy(percent_decode_bytes(text)); }

std::string percent_decode_bytes(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      if (auto byte = escaped_byte(text[i + 1], text[i + 2])) {
        bytes += static_cast<char>(*byte);
        i += 2;
      } else {
        bytes += '%';  // only the "%" is taken; the next two bytes are read on their own
      }
    } else {
      bytes += c;
    }
  }
  return bytes;
}

DeepLinkRequest read_deep_link(std::string_view text) {
  if (text.substr(0, kDeepLinkPrefix.size()) != kDeepLinkPrefix) return {};
  text.remove_prefix(kDeepLinkPrefix.size());
  const std::size_t question_mark = text.find('?');
  std::string_view path = text.substr(0, question_mark);
  const std::string_view query =
      question_mark == std::string_view::npos ? std::string_view() : text.substr(question_mark + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return {};

  const auto map = query_map(query);
  const auto value_of = [&](const char* key) -> std::string {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : utf8::trim(utf8::decode_lossy(it->second));
  };
  // A path keeps its bytes; only ASCII blanks can be trimmed from one that is not UTF-8.
  const auto path_of = [&](const char* key) -> std::string {
    const auto it = map.find(key);
    if (it == map.end()) return {};
    if (utf8::is_valid(it->second)) return utf8::trim(it->second);
    std::string_view bytes(it->second);
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!bytes.empty() && blank(bytes.front())) bytes.remove_prefix(1);
    while (!bytes.empty() && blank(bytes.back())) bytes.remove_suffix(1);
    return std::string(bytes);
  };
  if (path == "ask") {
    std::string question = value_of("q");
    if (!question.empty()) return {DeepLinkRequest::Kind::Ask, std::move(question)};
  } else if (path == "push") {
    std::string file = path_of("path");
    if (!file.empty()) return {DeepLinkRequest::Kind::Push, std::move(file)};
  }
  return {};
}

std::optional<std::vector<std::string>> deep_link_event_links(std::string_view payload) {
  auto parsed = parse_json(payload);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> links;
  for (const auto& element : *parsed) {
    if (!element.is_string()) return std::nullopt;
    auto link = normalize_url(element.get<std::string>());
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

void handle_deep_link(core::AppHandle app, const std::string& text) {
  const DeepLinkRequest request = read_deep_link(text);
  switch (request.kind) {
    case DeepLinkRequest::Kind::None:
      return;
    case DeepLinkRequest::Kind::Ask:
      // The overlay is built on the main loop before the event goes out, and holds the event
      // until its page listens.
      show_overlay_window(app);
      app.shell.emit("deep-link-ask", json{{"question", request.value}});
      return;
    case DeepLinkRequest::Kind::Push: {
      auto file = canonical_regular_file(request.value);
      if (!file) return;
      show_main_window(app);
      capture::queue_startup_files(
          app, std::vector<capture::StartupFile>{{std::move(*file), std::string(capture::kDeepLinkOrigin)}});
      return;
    }
  }
}

void dispatch_deep_link(core::AppHandle app, std::string text) {
  // A thread that cannot be created throws here, and the program ends.
  std::thread([app, text = std::move(text)] {
    app.shell.post([app, text] { handle_deep_link(app, text); });
  }).detach();
}

void on_deep_link_event(core::AppHandle app, const std::string& payload) {
  auto links = deep_link_event_links(payload);
  if (!links) return;
  for (auto& link : *links) dispatch_deep_link(app, std::move(link));
}

void dispatch_launch_links(core::AppHandle app, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    if (auto normalized = normalize_url(link)) dispatch_deep_link(app, std::move(*normalized));
  }
}

}  // namespace korvane::app
