#include "insights/webhook.hpp"

#include <cerrno>

#include "base/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"

namespace korvane::insights {
namespace {

constexpr std::string_view kInvalidUrl = "Webhook-URL ungültig: nur http:// und https:// sind erlaubt";
constexpr std::string_view kShortenedNote =
    "…\n\n_Gekürzt — der vollständige Bericht liegt in Korvane._";

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// curl's messages name the host at most, but a detail that ever held the URL would carry the
// secret into a notification or a record.
std::string without_url(std::string text, std::string_view url) {
  if (url.empty()) return text;
  for (auto pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos)) {
    text.replace(pos, url.size(), "<webhook>");
  }
  return text;
}

}  // namespace

std::string truncate_for_webhook(std::string_view text, std::size_t limit) {
  if (utf8::char_count(text) <= limit) return std::string(text);
  std::string out = utf8::cut_chars(text, limit);
  out.append(kShortenedNote);
  return out;
}

json webhook_message(std::string_view trimmed_url, std::string_view text) {
  if (trimmed_url.find(kLogicAppsFragment) == std::string_view::npos) {
    return json{{"text", text}};
  }
  json block = {{"text", text}, {"type", "TextBlock"}, {"wrap", true}};
  json card = {{"body", json::array({block})}, {"type", "AdaptiveCard"}, {"version", "1.4"}};
  json attachment = {{"content", card}, {"contentType", "application/vnd.microsoft.card.adaptive"}};
  return json{{"attachments", json::array({attachment})}, {"type", "message"}};
}

bool webhook_url_allowed(std::string_view trimmed_url) {
  if (!starts_with_folded(trimmed_url, "http://") && !starts_with_folded(trimmed_url, "https://")) {
    return false;
  }
  for (unsigned char c : trimmed_url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::vector<std::string> webhook_curl_args(const std::filesystem::path& config_file) {
  // -q must come first to keep any curlrc out.
  return {"-q", "-sS", "-m", "20", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
          "-H", "Content-Type: application/json", "--data-binary", "@-",
          "--proto", "=http,https", "-K", config_file.string()};
}

std::string webhook_curl_config(std::string_view trimmed_url) {
  // Inside double quotes curl reads backslash escapes; control characters never get here.
  std::string line = "url = \"";
  for (char c : trimmed_url) {
    if (c == '\\' || c == '"') line.push_back('\\');
    line.push_back(c);
  }
  line.append("\"\n");
  return line;
}

Status webhook_outcome(const platform::ExitStatus& status, std::string_view out,
                       std::string_view err) {
  if (!status.success()) {
    auto message = utf8::trim(utf8::decode_lossy(err));
    return fail(message.empty() ? std::string("Webhook nicht erreichbar") : std::move(message));
  }
  auto code = utf8::trim(utf8::decode_lossy(out));
  if (!code.empty() && code.front() == '2') return {};
  return fail("HTTP " + code);
}

Status post_webhook(std::string_view url, std::string_view text) {
  const std::string trimmed = utf8::trim(utf8::decode_lossy(url));
  if (!webhook_url_allowed(trimmed)) return fail(std::string(kInvalidUrl));
  const std::string body = dump_compact(webhook_message(trimmed, text));

  const auto curl = platform::find_tool(platform::Tool::Curl);
  if (!curl || curl->empty()) return fail("curl-Start fehlgeschlagen: " + platform::os_error_text(ENOENT));
  // Removed when this function returns, after curl has ended.
  auto config = platform::write_temp_file("korvane-webhook-", ".conf", webhook_curl_config(trimmed));
  if (!config) return Error{config.error()};

  platform::Command command;
  command.program = curl->string();
  command.args = webhook_curl_args(config->path());
  command.in = platform::Stdio::Pipe;
  command.out = platform::Stdio::Pipe;
  command.err = platform::Stdio::Pipe;
  int error_code = 0;
  auto child = platform::spawn(command, error_code);
  if (!child) return fail("curl-Start fehlgeschlagen: " + platform::os_error_text(error_code));
  // A body curl stopped reading is not an error of ours: curl's exit decides.
  const auto ran = child->communicate(body);
  auto outcome = webhook_outcome(ran.status, ran.out, ran.err);
  if (!outcome) return fail(without_url(outcome.error(), trimmed));
  return outcome;
}

}  // namespace korvane::insights
