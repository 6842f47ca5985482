#pragma once
/// Webhook delivery: a text shortened to a fixed number of characters, and posted as one JSON
/// message by HTTP POST through the outside `curl` program.
///
/// The message is `{"text": …}`, or an Adaptive Card when the URL names an Azure Logic Apps
/// workflow endpoint. A webhook URL is a secret: it reaches curl only through a private 0600
/// configuration file (`-K`, removed when the post ends), never through the argument list, and
/// it appears in no log line and no error text. Only http and https URLs are posted; curl runs
/// with `-q` (no curlrc) and `--proto =http,https`. Nothing is retried or kept. `post_webhook`
/// blocks its thread until curl ends (at most about 20 s of transfer); safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/process.hpp"

namespace korvane::insights {

/// Every caller shortens to this many characters before posting.
inline constexpr std::size_t kWebhookLimit = 3000;

/// The domain shared by Azure Logic Apps workflow trigger URLs; a URL holding it (anywhere,
/// letter case exact) gets the Adaptive Card form.
inline constexpr std::string_view kLogicAppsFragment = "logic.azure.com";

/// The text unchanged when it has at most `limit` characters; otherwise its first `limit`
/// characters followed by "…", two line feeds and the note that the full report stays in
/// Korvane.
std::string truncate_for_webhook(std::string_view text, std::size_t limit);

/// The message for a trimmed URL: plain or Adaptive Card.
json webhook_message(std::string_view trimmed_url, std::string_view text);

/// Whether a trimmed URL may be posted to: "http://" or "https://" (any letter case) and no
/// control character.
bool webhook_url_allowed(std::string_view trimmed_url);

/// The outcome of a finished curl run: its exit, its status-code output and its messages.
Status webhook_outcome(const platform::ExitStatus& status, std::string_view out,
                       std::string_view err);

/// Posts the text to the URL (trimmed first). Errors: "Webhook-URL ungültig: nur http:// und
/// https:// sind erlaubt" (before curl runs), "curl-Start fehlgeschlagen: …", curl's trimmed
/// message or "Webhook nicht erreichbar", "HTTP {status}".
Status post_webhook(std::string_view url, std::string_view text);

}  // namespace korvane::insights
