/*
 * Checks, builds and posts one webhook message, then turns curl's result into a Status.
 * post_webhook trims the URL once and uses that same text for the check, the choice of message
 * form, the request and the masking of errors. Shortening is a separate step: post_webhook sends
 * the text at the length it is given, so truncate_for_webhook has to come first.
 */
#include "insights/webhook.hpp"

#include "base/utf8.hpp"
#include "platform/curl.hpp"

namespace korvane::insights {
namespace {

constexpr std::string_view kInvalidUrl = "Webhook-URL ungültig: nur http:// und https:// sind erlaubt";
constexpr std::string_view kShortenedNote =
    "…\n\n_Gekürzt — der vollständige Bericht liegt in Korvane._";

// The prefix must be given in lower case, since only the text's letters are folded.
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
  // The note comes on top of the limit: with a limit of 3000 the result has 3000 characters plus
  // the note.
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
  // Read as unsigned, so bytes of non-ASCII characters, 0x80 and above, are not mistaken for
  // control characters.
  for (unsigned char c : trimmed_url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

Status webhook_outcome(const platform::ExitStatus& status, std::string_view out,
                       std::string_view err) {
  if (!status.success()) {
    auto message = utf8::trim(utf8::decode_lossy(err));
    return fail(message.empty() ? std::string("Webhook nicht erreichbar") : std::move(message));
  }
  auto code = utf8::trim(utf8::decode_lossy(out));
  // curl ends with 0 for an answered request even when the server refused it, so the code decides:
  // "204" succeeds, "404" gives the error "HTTP 404".
  if (!code.empty() && code.front() == '2') return {};
  return fail("HTTP " + code);
}

Status post_webhook(std::string_view url, std::string_view text) {
  const std::string trimmed = utf8::trim(utf8::decode_lossy(url));
  if (!webhook_url_allowed(trimmed)) return fail(std::string(kInvalidUrl));
  const std::string body = dump_compact(webhook_message(trimmed, text));

  platform::CurlRequest request;
  request.url = trimmed;
  request.secret_url = true;
  request.protocols = platform::CurlProtocols::Web;
  request.max_seconds = 20;
  request.method = "POST";
  request.headers = {"Content-Type: application/json"};
  // Makes curl read the body from standard input, which keeps the text out of the argument list.
  request.data = "@-";
  // With the response body discarded, standard output is left to the status code that
  // webhook_outcome reads.
  request.body = platform::CurlBody::Discard;
  request.write_out = "%{http_code}";
  platform::CurlStartFailure failure{};
  // A body curl stopped reading is not an error of ours: curl's exit decides.
  const auto ran = platform::run_curl(request, body, failure);
  if (!ran) {
    // In this case the error is passed on as it is, without the prefix that blames the start of
    // curl.
    if (failure == platform::CurlStartFailure::ConfigFile) return Error{ran.error()};
    return fail("curl-Start fehlgeschlagen: " + ran.error());
  }
  auto outcome = webhook_outcome(ran->status, ran->out, ran->err);
  if (!outcome) return fail(without_url(outcome.error(), trimmed));
  return outcome;
}

}  // namespace korvane::insights
