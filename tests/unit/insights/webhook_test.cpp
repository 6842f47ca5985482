/*
 * Covers sending a text to a webhook, first in parts and then as a whole: cutting long text,
 * choosing the JSON message by the URL, and turning curl's exit status and output into success or
 * an error text. The WebhookPostTest cases run the complete post, either against a local test
 * server or with a shell script in curl's place. Such a ScopedToolOverride holds for its scope, so
 * it has to exist before the post it is meant for.
 */
#include "insights/webhook.hpp"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "insights_fixture.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::insights {
namespace {

namespace fs = std::filesystem;
using korvane::testing::HttpsTestServer;
using korvane::testing::ScopedTempDir;

// Comes on top of the limit: a text of 3001 characters turns into its first 3000 plus this note,
// so the result is longer than the limit itself.
const std::string kNote = "…\n\n_Gekürzt — der vollständige Bericht liegt in Korvane._";

// The count constructor of std::string repeats a single char only, which is not enough for
// characters of several bytes such as ü.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// An executable shell script.
fs::path script(const fs::path& path, const std::string& body) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script is made executable and run.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

// The limit counts characters, not bytes: 3000 times ü is 6000 bytes and stays whole. In the last
// row the first four-byte character is number 3000 and is kept with all its bytes, while the
// second is number 3001 and gives way to the note.
TEST(WebhookTruncation, CountsCharactersAndNeverCutsOneInHalf) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"empty", "", ""},
      {"exactly 3000", std::string(3000, 'a'), std::string(3000, 'a')},
      {"3001", std::string(3001, 'a'), std::string(3000, 'a') + kNote},
      {"3000 × ü (6000 bytes)", repeat("ü", 3000), repeat("ü", 3000)},
      {"3001 × ü", repeat("ü", 3001), repeat("ü", 3000) + kNote},
      {"a four-byte character across the limit", std::string(2999, 'a') + "𝄞𝄞", std::string(2999, 'a') + "𝄞" + kNote},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(truncate_for_webhook(row.text, kWebhookLimit), row.expected);
  }
}

// The fragment is searched in the whole URL with exact letter case. A hit in the path or the query
// therefore chooses the card too, and "Logic.Azure.com" gets the plain message.
TEST(WebhookMessage, TheLogicAppsFragmentAnywhereChoosesTheCard) {
  struct Row {
    const char* name;
    const char* url;
    bool card;
  };
  const Row rows[] = {
      {"plain receiver", "https://hooks.example.org/x", false},
      {"Logic Apps host", "https://prod-12.westeurope.logic.azure.com:443/workflows/1/triggers/manual", true},
      {"fragment in the path", "http://127.0.0.1:9/logic.azure.com/hook", true},
      {"fragment in the query", "https://example.org/hook?via=logic.azure.com", true},
      {"other letter case", "https://prod.westeurope.Logic.Azure.com/workflows", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(webhook_message(row.url, "t").contains("attachments"), row.card);
  }
  // Line feed, quotes and backslash must come out escaped, while ü stays as UTF-8. Comparing the
  // serialized text pins the bytes that are sent, not just the structure.
  const std::string text = "Zeile 1\nZeile \"2\" \\ ü";
  EXPECT_EQ(dump_compact(webhook_message("https://example.org", text)),
            R"({"text":"Zeile 1\nZeile \"2\" \\ ü"})");
  EXPECT_EQ(dump_compact(webhook_message("https://x.logic.azure.com/w", "")),
            R"({"attachments":[{"content":{"body":[{"text":"","type":"TextBlock","wrap":true}],)"
            R"("type":"AdaptiveCard","version":"1.4"},"contentType":"application/vnd.microsoft.card.adaptive"}],)"
            R"("type":"message"})");
}

// Sets the code alone and leaves the signal at its default, so the status reads as a normal end
// without any process having run.
platform::ExitStatus exited(int code) {
  platform::ExitStatus status;
  status.code = code;
  return status;
}
// Sets the signal alone; the code keeps its default, so a verdict must not rest on the code only.
platform::ExitStatus killed(int signal) {
  platform::ExitStatus status;
  status.signal = signal;
  return status;
}

// curl's own end is judged before the HTTP code. If curl failed, the error is its trimmed standard
// error, or a fixed text when that is blank. If it ended with 0, the trimmed output is the status
// code: the 2xx rows pass, and the others are named after "HTTP ".
TEST(WebhookOutcome, StatusCodesAndCurlFailures) {
  struct Row {
    const char* name;
    platform::ExitStatus status;
    std::string out, err;
    bool ok;
    std::string detail;
  };
  // "000" shows the order: after exit 0 it is reported as "HTTP 000", but after exit 7 curl's
  // message wins. A killed curl fails even though it had already printed 200.
  const Row rows[] = {
      {"200", exited(0), "200", "", true, ""},
      {"204 with blanks", exited(0), " 204\n", "", true, ""},
      {"202", exited(0), "202", "", true, ""},
      {"302", exited(0), "302", "", false, "HTTP 302"},
      {"404", exited(0), "404", "", false, "HTTP 404"},
      {"000", exited(0), "000", "", false, "HTTP 000"},
      {"no status", exited(0), "", "", false, "HTTP "},
      {"curl's message", exited(7), "000", "curl: (7) Failed to connect\n", false, "curl: (7) Failed to connect"},
      {"curl silent", exited(28), "", " \n", false, "Webhook nicht erreichbar"},
      {"curl killed", killed(9), "200", "", false, "Webhook nicht erreichbar"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto outcome = webhook_outcome(row.status, row.out, row.err);
    EXPECT_EQ(outcome.ok(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(outcome.error(), row.detail);
    }
  }
}

class WebhookPostTest : public testing::InsightsTest {};

TEST_F(WebhookPostTest, OnlyHttpAndHttpsUrlsReachCurl) {
  // The script creates this file when it runs, so its absence shows that a URL was refused before
  // curl was started, not by curl.
  const fs::path ran = temp_.path() / "curl-ran";
  platform::ScopedToolOverride curl(platform::Tool::Curl,
                                    script(temp_.path() / "curl", "touch '" + ran.string() + "'\nprintf 200\n"));
  for (const char* url : {"file:///etc/passwd", "ftp://host/x", "-V", "-K/tmp/x", "", "  ", "httpx://a",
                          "https://a\nb", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    auto posted = post_webhook(url, "t");
    ASSERT_FALSE(posted.ok());
    EXPECT_EQ(posted.error(), "Webhook-URL ungültig: nur http:// und https:// sind erlaubt");
  }
  EXPECT_FALSE(fs::exists(ran));
  // The counter-check: blanks around the URL and an upper-case scheme are accepted. It also proves
  // that the script does leave its mark, without which the check before would mean nothing.
  EXPECT_TRUE(post_webhook(" \tHTTPS://example.org/hook\n", "t").ok());
  EXPECT_TRUE(fs::exists(ran));
}

TEST_F(WebhookPostTest, CurlSeesNoUrlInItsArgumentsAndTheConfigurationFileIsGoneAfterwards) {
  // A webhook's URL can itself be the secret, and other users of a system can often see process
  // arguments. The URL therefore travels in a file named by -K and the body through standard
  // input. The script has to copy the file's text while it runs, because the file is gone once the
  // post returns.
  const fs::path log = temp_.path() / "curl-log";
  // Notes its arguments, the configuration file's rights and text, and the body it was given.
  platform::ScopedToolOverride curl(platform::Tool::Curl, script(temp_.path() / "curl", R"(
log=')" + log.string() + R"('
for a in "$@"; do printf 'arg:%s\n' "$a" >> "$log"; done
while [ $# -gt 0 ]; do
  if [ "$1" = -K ]; then printf 'config:%s\n' "$2" >> "$log"; stat -c 'mode:%a' "$2" >> "$log"; cat "$2" >> "$log"; fi
  shift
done
printf 'body:' >> "$log"; cat >> "$log"
printf 204
)"));
  const std::string url = "https://hooks.example.org/services/T000/B000/geheim";
  ASSERT_TRUE(post_webhook("  " + url + "\n", "Hallo").ok());

  const std::string text = read(log);
  EXPECT_EQ(text.find("arg:" + url), std::string::npos);
  // curl heeds -q only as its first argument, where it keeps the user's own .curlrc from being
  // read. -sS hides the progress meter but still prints errors, which the error text is taken
  // from.
  EXPECT_NE(text.find("arg:-q\narg:-sS\n"), std::string::npos) << text;
  // Mode 600 lets only the owner read the URL. The blanks and the line feed around it must be
  // trimmed before it is written between the quotes.
  EXPECT_NE(text.find("mode:600\nurl = \"" + url + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("body:{\"text\":\"Hallo\"}"), std::string::npos) << text;
  const auto at = text.find("config:");
  ASSERT_NE(at, std::string::npos);
  // "config:" is 7 characters long, so the path starts at at + 7. find gives the line feed's
  // position in the whole text, hence both at and 7 are taken off to get the length.
  const fs::path config = text.substr(at + 7, text.find('\n', at) - at - 7);
  EXPECT_EQ(config.filename().string().rfind("korvane-curl-", 0), 0u);
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(WebhookPostTest, AMissingCurlFailsAtOnce) {
  {
    // The braces end this override before the next one is set. A tool that was not found and a
    // path with nothing behind it must give the same message.
    platform::ScopedToolOverride curl(platform::Tool::Curl, std::nullopt);
    auto posted = post_webhook("https://example.org", "t");
    ASSERT_FALSE(posted.ok());
    EXPECT_EQ(posted.error(), "curl-Start fehlgeschlagen: No such file or directory (os error 2)");
  }
  platform::ScopedToolOverride curl(platform::Tool::Curl, temp_.path() / "nicht-da");
  auto posted = post_webhook("https://example.org", "t");
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error(), "curl-Start fehlgeschlagen: No such file or directory (os error 2)");
}

TEST_F(WebhookPostTest, TheReceiverGetsTheBodyAndItsAnswerDecides) {
  ScopedTempDir root;
  HttpsTestServer server(root.path());
  ASSERT_TRUE(server.running());

  // The blank and line feed after the URL must not reach the server as part of the path.
  ASSERT_TRUE(post_webhook(server.url("/hook") + " \n", "Zeile 1\n\"ü\" \\").ok());
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["method"], "POST");
  EXPECT_EQ(received[0]["path"], "/hook");
  EXPECT_EQ(received[0]["body"], R"({"text":"Zeile 1\n\"ü\" \\"})");
  // Stays false when the header is missing altogether, so both a wrong type and no type fail.
  bool json_type = false;
  for (const auto& header : received[0]["headers"]) {
    if (header[0] == "Content-Type") json_type = header[1] == "application/json";
  }
  EXPECT_TRUE(json_type);

  struct Row {
    const char* path;
    bool ok;
    std::string detail;
  };
  // A redirect counts as a failure, just as a 404 does; only the receiver's own 2xx answer is a
  // success.
  const Row rows[] = {
      {"/status/204/", true, ""},
      {"/status/302/", false, "HTTP 302"},
      {"/status/404/", false, "HTTP 404"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto posted = post_webhook(server.url(row.path), "t");
    EXPECT_EQ(posted.ok(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(posted.error(), row.detail);
    }
  }

  // A dropped connection and a closed port give curl's own message, without the URL.
  for (const std::string& url : {server.url("/drop/geheim"), std::string("http://127.0.0.1:1/geheim")}) {
    SCOPED_TRACE(url);
    auto posted = post_webhook(url, "t");
    ASSERT_FALSE(posted.ok());
    EXPECT_FALSE(posted.error().empty());
    EXPECT_EQ(posted.error().find("geheim"), std::string::npos) << posted.error();
  }

  // The fragment in the path is enough to choose the card, so the local server can stand for a
  // Logic Apps address. The posts above went to the same server, hence the look at the last entry.
  ASSERT_TRUE(post_webhook(server.url("/logic.azure.com/workflows"), "Karte").ok());
  received = server.received();
  EXPECT_EQ(received.back()["body"],
            R"({"attachments":[{"content":{"body":[{"text":"Karte","type":"TextBlock","wrap":true}],)"
            R"("type":"AdaptiveCard","version":"1.4"},"contentType":"application/vnd.microsoft.card.adaptive"}],)"
            R"("type":"message"})");
}

TEST_F(WebhookPostTest, HttpsNeedsACertificateCurlTrusts) {
  ScopedTempDir root;
  const auto certificate = korvane::testing::make_test_certificate(root.path());
  HttpsTestServer server(root.path(), certificate);
  ASSERT_TRUE(server.running());

  auto untrusted = post_webhook(server.url("/hook"), "t");
  ASSERT_FALSE(untrusted.ok());
  // 60 is curl's exit code for a server certificate it cannot verify.
  EXPECT_NE(untrusted.error().find("curl: (60)"), std::string::npos) << untrusted.error();

  // The same curl, trusting the test certificate through its environment.
  platform::ScopedToolOverride curl(
      platform::Tool::Curl,
      script(temp_.path() / "curl", "CURL_CA_BUNDLE='" + certificate.cert.string() + "' exec curl \"$@\"\n"));
  ASSERT_TRUE(post_webhook(server.url("/hook"), "sicher").ok());
  auto received = server.received();
  // Exactly one request also shows that the refused attempt before delivered nothing.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["body"], R"({"text":"sicher"})");
}

}  // namespace
}  // namespace korvane::insights
