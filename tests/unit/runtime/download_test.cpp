/*
 * Runs the download code against a local test server and checks it at two levels. Small tables
 * cover the pure steps: reading an HTTP status, reading header output, judging an attempt and
 * wording a curl failure. The DownloadTest fixture then drives whole downloads, which try up to
 * three times, collect bytes in a part file and end either with the complete target or with no
 * file at all. Most cases share one fixture across several rows, so leftovers of one row must be
 * cleared before the next. Tool overrides swap or hide curl until their scope ends.
 */
#include "runtime/download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <tuple>

#include "platform/tools.hpp"
#include "runtime/digest.hpp"
#include "runtime/llama.hpp"
#include "support/curl_fixtures.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/speech_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::DownloadServer;
using korvane::testing::FakeShell;
using korvane::testing::ScopedTempDir;
using korvane::testing::read_file;

// Zero doubles as the answer for "no status", so everything unreadable must land there. Blanks and
// one plus are tolerated, a second number is not. The limit is 32 bits: 4294967295 is still read,
// 4294967296 gives 0 instead of wrapping around.
TEST(CurlHttpStatus, ReadsOnlyAPlainDecimalNumber) {
  const struct {
    const char* name;
    std::string output;
    std::uint32_t expected;
  } rows[] = {
      {"code with line feed", "200\n", 200},
      {"blanks around", "  404 ", 404},
      {"one plus", "+204", 204},
      {"no answer", "000", 0},
      {"empty", "", 0},
      {"letters", "abc", 0},
      {"minus", "-1", 0},
      {"beyond 32 bits", "4294967296", 0},
      {"largest", "4294967295", 4294967295u},
      {"two numbers", "200 200", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_http_status(row.output), row.expected);
  }
}

// A real answer counts even when it is an error: 503 is returned as 503, and 0 is kept for the
// cases where no HTTP answer came.
TEST(CurlHttpStatus, ProbesARealServerAndGivesZeroWithoutAnswerOrCurl) {
  ScopedTempDir root;
  std::ofstream(root.path() / "health") << "ok";
  DownloadServer server(root.path());
  EXPECT_EQ(curl_http_status(server.url("/health")), 200u);
  EXPECT_EQ(curl_http_status(server.url("/status/503/health")), 503u);
  EXPECT_EQ(curl_http_status("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/health"), 0u);
  // The server is still up and gave 200 for this same address above, so the 0 below can come only
  // from the missing curl.
  platform::ScopedToolOverride no_curl(platform::Tool::Curl, std::nullopt);
  EXPECT_EQ(curl_http_status(server.url("/health")), 0u);
}

// The output may hold several header blocks, one for each redirect. A length counts only from the
// last block: the 15 of the 302 row describes the redirect's own body, and taking it would make a
// full file look wrong. The digest is kept from whichever block names it, since the final response
// may lack it.
TEST(HeaderProbe, TheFinalResponseNamesTheLengthAndAnyResponseTheDigest) {
  // The redirect row sends 64 capital letters in quotes and must come back as this lower-case text
  // without quotes.
  const std::string digest(64, 'a');
  const struct {
    const char* name;
    std::string output;
    std::optional<std::uint64_t> length;
    std::optional<std::string> sha256;
  } rows[] = {
      {"one response", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 1000, {}},
      {"any letter case", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:1000\r\n", 1000, {}},
      {"unreadable then readable", "HTTP/1.1 200 OK\r\nContent-Length: many\r\nContent-Length: +77\r\n", 77, {}},
      {"no length", "HTTP/1.1 200 OK\r\nServer: x\r\n", {}, {}},
      {"zero is unknown", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", {}, {}},
      {"redirect with its own length, final without",
       "HTTP/1.1 302 Found\r\nContent-Length: 15\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", {}, {}},
      {"redirect with length 0, final with the real one",
       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 500\r\n", 500, {}},
      {"digest on the redirect",
       "HTTP/1.1 302 Found\r\nX-Linked-Etag: \"" + std::string(64, 'A') + "\"\r\n\r\nHTTP/2 200\r\ncontent-length: 9\r\n",
       9, digest},
      {"an etag that is no digest", "HTTP/1.1 200 OK\r\nX-Linked-Etag: \"abc\"\r\n", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto probe = parse_header_probe(row.output);
    EXPECT_EQ(probe.length, row.length);
    EXPECT_EQ(probe.sha256, row.sha256);
  }
}

// Exit code 0 alone does not mean success: with 10 bytes announced and 4 on disk the attempt is
// repeated. A failed attempt keeps its bytes for resuming only when the size is known; without a
// known total the 4 bytes cannot be measured against anything, so the next attempt starts afresh.
TEST(DownloadAttempt, OutcomeByExitCodeExpectedSizeAndFileSize) {
  const struct {
    const char* name;
    int exit_code;
    std::optional<std::uint64_t> expected;
    std::uint64_t size;
    AttemptOutcome outcome;
  } rows[] = {
      {"complete, size unknown", 0, {}, 10, AttemptOutcome::Success},
      {"complete, size as announced", 0, 10, 10, AttemptOutcome::Success},
      {"exit 0 but short", 0, 10, 4, AttemptOutcome::Retry},
      {"failed, size known", 18, 10, 4, AttemptOutcome::Retry},
      {"failed, size unknown", 22, {}, 4, AttemptOutcome::RetryAfresh},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(attempt_outcome(row.exit_code, row.expected, row.size), row.outcome);
  }
  // The first attempt carries no "-C -", so curl writes the part file from its beginning. With -f
  // an HTTP error becomes exit code 22 instead of an error page saved as the file.
  EXPECT_EQ(platform::curl_args(download_attempt("http://h/f", "/t/f.part", 1, {})),
            (std::vector<std::string>{"-q", "-sS", "-f", "-L", "-o", "/t/f.part", "--url", "http://h/f"}));
  // From a later attempt on, "-C -" lets curl take the offset from the size of the existing part
  // file.
  EXPECT_EQ(platform::curl_args(download_attempt("http://h/f", "/t/f.part", 3, {})),
            (std::vector<std::string>{"-q", "-sS", "-f", "-L", "-o", "/t/f.part", "-C", "-", "--url", "http://h/f"}));
}

// Serves one 300000-byte file from root_ and downloads it into out_, with the progress events
// gathered in shell_. The two folders are separate so that nothing the download leaves behind can
// be mistaken for a served file.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = std::string(300000, '\0');
    // The term i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so byte 0 is
    // 0 but byte 256 is 1792 + 1, stored as 1. A resume at a wrong offset therefore changes the
    // content and fails the comparison.
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 + i / 251);
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the server starts.
    std::ofstream(root_.path() / "model.gguf", std::ios::binary) << content_;
    server_.emplace(root_.path());
  }

  // Returns the percentages in the order they were sent and checks on the way that every event has
  // the right name, phase and note. These are EXPECT checks, so a wrong event is reported but the
  // list still comes back whole.
  std::vector<int> percents() const {
    std::vector<int> out;
    for (const auto& event : shell_.events) {
      EXPECT_EQ(event.name, "progress-test");
      EXPECT_EQ(event.payload["phase"], "model");
      EXPECT_EQ(event.payload["note"], "Modell wird geladen");
      out.push_back(event.payload["pct"].get<int>());
    }
    return out;
  }

  // Fetches a path of the test server into target_ with the labels that percents() and the error
  // texts expect. Without a check argument neither a length nor a digest is demanded.
  Status download(const std::string& path, const DownloadCheck& check = {}) {
    return curl_download(shell_, "progress-test", server_->url(path), target_, "model",
                         "Modell wird geladen", check);
  }

  // The order of these members matters: target_ is built from out_, and members are destroyed in
  // reverse, so the server goes before the folder it serves.
  ScopedTempDir root_;
  ScopedTempDir out_;
  // The "models" folder does not exist at first; a successful download has to create it.
  fs::path target_ = out_.path() / "models" / "model.gguf";
  std::string content_;
  // Empty until SetUp has written the file to serve.
  std::optional<DownloadServer> server_;
  FakeShell shell_;
};

// The percentages of one download: each attempt starts at 0, nothing above 99 before the one
// final 100.
void expect_progress_shape(const std::vector<int>& pcts, int attempts) {
  // Must be an ASSERT, since back() and front() are undefined on an empty vector. It leaves only
  // this helper; the calling test goes on.
  ASSERT_FALSE(pcts.empty());
  EXPECT_EQ(pcts.back(), 100);
  EXPECT_EQ(std::count(pcts.begin(), pcts.end(), 100), 1);
  // A resumed attempt also reports 0 exactly once, even when it continues at 150000 of 300000
  // bytes.
  EXPECT_EQ(std::count(pcts.begin(), pcts.end(), 0), attempts);
  EXPECT_EQ(pcts.front(), 0);
  // Stops before the last entry, which is the 100 checked above. Writing i + 1 on the left avoids
  // an unsigned wrap. The values need not rise, because a second attempt falls back to 0.
  for (std::size_t i = 0; i + 1 < pcts.size(); ++i) EXPECT_LE(pcts[i], 99);
}

// The rows with two attempts lose the connection or end early at half of the 300000 bytes, so the
// second request must ask for the range from 150000. The redirect rows must finish in one attempt:
// a length taken from the redirect would make the complete file look short or too long.
TEST_F(DownloadTest, CompletedDownloadsLandWholeWithoutAPartFile) {
  const struct {
    const char* name;
    std::string path;
    int attempts;
    const char* resumed;  ///< a range request the log must show, or null
  } rows[] = {
      {"plain", "/files/model.gguf", 1, nullptr},
      {"cut off midway, then resumed", "/cut/model.gguf", 2, "GET /cut/model.gguf bytes=150000-"},
      {"exit 0 but short, then resumed", "/short/model.gguf", 2, "GET /short/model.gguf bytes=150000-"},
      {"unknown size", "/nolength/model.gguf", 1, nullptr},
      {"a redirect with its own length", "/redirect/files/model.gguf", 1, nullptr},
      {"a redirect without length", "/redirectnl/files/model.gguf", 1, nullptr},
      {"a redirect with length 0", "/redirect0/files/model.gguf", 1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share shell_, target_ and the request log. Old events would add to the count of
    // zeros, and an old target would pass the content comparison even if this row wrote nothing.
    shell_.events.clear();
    fs::remove(target_);
    fs::remove(root_.path() / "requests.log");
    ASSERT_TRUE(download(row.path).ok());
    EXPECT_EQ(read_file(target_), content_);
    EXPECT_FALSE(fs::exists(part_path(target_)));
    expect_progress_shape(percents(), row.attempts);
    if (row.resumed) {
      // Matching content alone would not prove a resume, since a second full download gives the
      // same bytes; the range in the log does.
      EXPECT_NE(server_->requests().find(row.resumed), std::string::npos);
    }
  }
}

// The exit code picks the text, and curl's own line matters for code 22, where it supplies the
// status: "error: 404" becomes "HTTP-Status 404". Without that line a general HTTP error is named,
// and a code with no text of its own, such as 77, appears as its number.
TEST(CurlFailureReason, NamesTheCause) {
  const std::tuple<int, std::string, std::string> rows[] = {
      {0, "", ""},
      {6, "curl: (6) Could not resolve host: nirgends.example", "Host nicht gefunden"},
      {7, "", "keine Verbindung zum Server"},
      {22, "curl: (22) The requested URL returned error: 404\n", "HTTP-Status 404"},
      {22, "", "HTTP-Fehler"},
      {28, "", "Zeitüberschreitung"},
      {60, "", "TLS-Fehler (Zertifikat oder Verbindung)"},
      {77, "", "curl-Fehler 77"},
  };
  for (const auto& [code, line, reason] : rows) {
    SCOPED_TRACE(code);
    EXPECT_EQ(curl_failure_reason(code, line), reason);
  }
}

// A 404 gets the same three attempts as a 500 or a broken connection.
TEST_F(DownloadTest, ThreeFailedAttemptsLeaveNoFile) {
  // The error names why the last attempt failed, beside the step it belongs to.
  const std::pair<std::string, std::string> rows[] = {
      {"/status/404/model.gguf", ": HTTP-Status 404"},
      {"/status/500/model.gguf", ": HTTP-Status 500"},
      {"/cutalways/model.gguf", ": "},
  };
  for (const auto& [path, reason] : rows) {
    SCOPED_TRACE(path);
    shell_.events.clear();
    const auto result = download(path);
    ASSERT_FALSE(result.ok());
    // Only the start is compared. For the connection that is always cut, the row asks merely that
    // some reason follows the colon.
    EXPECT_TRUE(result.error().starts_with("Download fehlgeschlagen (Modell wird geladen)" + reason))
        << result.error();
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_FALSE(fs::exists(part_path(target_)));
    const auto pcts = percents();
    // Each attempt reports one 0, so three zeros mean three attempts, and a missing 100 means
    // success was never announced.
    EXPECT_EQ(std::count(pcts.begin(), pcts.end(), 0), 3);
    EXPECT_EQ(std::count(pcts.begin(), pcts.end(), 100), 0);
  }
}

// The header probe runs beside the download, so a missing length may be seen only while or after
// the file streams; either way nothing stays behind, and the error says why.
TEST_F(DownloadTest, ALengthRequiredButNotAnnouncedLeavesNoFile) {
  DownloadCheck check;
  check.require_length = true;
  const auto result = download("/nolength/model.gguf", check);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download fehlgeschlagen (Modell wird geladen): Server nennt keine Dateigröße");
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(part_path(target_)));
  // The same demand passes once the server names a length, and the refusal before it left nothing
  // that stands in the way of a new download.
  ASSERT_TRUE(download("/files/model.gguf", check).ok());
  EXPECT_EQ(read_file(target_), content_);
}

// A server that cannot be reached announces no length either: the error names the connection,
// not the length.
TEST_F(DownloadTest, AnUnreachableServerIsNamedAsTheCauseNotTheLength) {
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(korvane::testing::free_port()) + "/files/model.gguf";
  DownloadCheck check;
  check.require_length = true;
  // Called directly because download() can only build addresses of the running server.
  const auto result = curl_download(shell_, "progress-test", unreachable, target_, "model",
                                    "Modell wird geladen", check);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download fehlgeschlagen (Modell wird geladen): keine Verbindung zum Server");
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(part_path(target_)));
}

// Three cases in a fixed order, since the .sha256 file beside the model decides which digest the
// server states and each case relies on what the previous one left there.
TEST_F(DownloadTest, DigestsFromThePublisherOrThePinAreChecked) {
  const auto good = sha256_file(root_.path() / "model.gguf").value();
  // Has the length and form of a digest, so it is refused for not matching and not for being
  // unreadable.
  const std::string bad(64, '0');

  // The publisher's digest in the headers, right.
  std::ofstream(root_.path() / "model.gguf.sha256") << good;
  DownloadCheck from_headers;
  from_headers.digest_from_headers = true;
  ASSERT_TRUE(download("/redirect/files/model.gguf", from_headers).ok());
  EXPECT_EQ(read_file(target_), content_);
  // Removed so that the checks after the refused download speak about that download and not about
  // this file.
  fs::remove(target_);

  // Tampered: the file differs from what the publisher states.
  std::ofstream(root_.path() / "model.gguf.sha256") << bad;
  auto refused = download("/files/model.gguf", from_headers);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Checksumme stimmt nicht: model.gguf: erwartet " + bad + ", erhalten " +
                                 good + ". Download wurde verworfen.");
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(part_path(target_)));

  // A pinned digest wins over the headers.
  DownloadCheck pinned;
  // The .sha256 file still holds the wrong digest, so this download can succeed only if the pin is
  // used. The path also cuts the first attempt, which means the digest is taken over a file put
  // together from two attempts.
  pinned.sha256 = good;
  pinned.digest_from_headers = true;
  ASSERT_TRUE(download("/cut/model.gguf", pinned).ok());
  EXPECT_EQ(read_file(target_), content_);
}

// Asked for: a file no digest checks comes over HTTPS only and at its announced length; over
// plain HTTP it counts only with a digest, pinned or named by the publisher.
TEST_F(DownloadTest, WithoutAnyDigestOnlyHttpsAtTheAnnouncedLengthCounts) {
  const auto good = sha256_file(root_.path() / "model.gguf").value();
  const struct {
    const char* name;
    std::optional<std::string> pinned;
    bool published;
    bool ok;
  } rows[] = {
      {"no digest at all", std::nullopt, false, false},
      {"the publisher's digest", std::nullopt, true, true},
      {"a pinned digest", good, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(target_);
    // A digest left by an earlier row would make the row without one succeed.
    fs::remove(root_.path() / "model.gguf.sha256");
    if (row.published) std::ofstream(root_.path() / "model.gguf.sha256") << good;
    DownloadCheck check;
    check.sha256 = row.pinned;
    check.digest_from_headers = true;
    check.https_and_length_without_digest = true;
    const auto result = download("/files/model.gguf", check);
    // The guard on the message is needed because a row that succeeds against expectation has no
    // error to print.
    ASSERT_EQ(result.ok(), row.ok) << (result.ok() ? "" : result.error());
    if (!row.ok) {
      // The test server speaks plain HTTP, so with no digest the address itself is the reason for
      // the refusal, although a length is announced.
      EXPECT_EQ(result.error(), "Download fehlgeschlagen (Modell wird geladen): Adresse nicht erlaubt (nur HTTPS)");
    }
    EXPECT_EQ(fs::exists(target_), row.ok);
    EXPECT_FALSE(fs::exists(part_path(target_)));
  }
}

TEST_F(DownloadTest, WithoutDigestTheIntegrityCheckDecides) {
  DownloadCheck check;
  // rfind with position 0 asks whether the text starts with "GGUF". The served pattern starts with
  // a zero byte, so a transfer that is complete in every other way is still discarded.
  check.integrity = [](const fs::path& file) { return read_file(file).rfind("GGUF", 0) == 0; };
  const auto result = download("/files/model.gguf", check);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download fehlgeschlagen (Modell wird geladen): Datei beschädigt oder im falschen Format");
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(part_path(target_)));
}

// Neither failure may cost three attempts or send a progress event. The inner block ends the
// override, so curl is back for the folder case and cannot be the cause there.
TEST_F(DownloadTest, StartAndFolderFailuresComeAtOnce) {
  {
    platform::ScopedToolOverride no_curl(platform::Tool::Curl, std::nullopt);
    const auto result = download("/files/model.gguf");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("curl-Start fehlgeschlagen: No such file or directory", 0), 0u)
        << result.error();
    EXPECT_TRUE(shell_.events.empty());
  }
  // A plain file takes the place of the parent folder, so the folder for the target cannot be
  // created.
  std::ofstream(out_.path() / "blocked") << "a file where a folder should be";
  const auto blocked = curl_download(shell_, "progress-test", server_->url("/files/model.gguf"),
                                     out_.path() / "blocked" / "model.gguf", "model", "n");
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().find("os error"), std::string::npos) << blocked.error();
  EXPECT_TRUE(shell_.events.empty());
}

TEST_F(DownloadTest, ALeftoverPartFileOfAnEarlierRunIsNotContinued) {
  fs::create_directories(target_.parent_path());
  // If the first attempt resumed here, the target would begin with this text instead of the served
  // bytes.
  std::ofstream(part_path(target_)) << "garbage from another version";
  ASSERT_TRUE(download("/files/model.gguf").ok());
  EXPECT_EQ(read_file(target_), content_);
}

// A ~/.curlrc may change nothing the program fetches: curl reads none only when "-q" is its
// very first argument. A curl that notes its first argument, before the real one runs.
TEST_F(DownloadTest, EveryCurlRunBeginsWithQ) {
  const fs::path log = out_.path() / "first-arguments";
  platform::ScopedToolOverride curl(platform::Tool::Curl, korvane::testing::first_argument_curl(out_.path(), log));

  // One entry for each kind of curl use. Results are dropped because only the arguments matter;
  // the cut path is chosen so that a resumed attempt is covered as well.
  const struct {
    const char* name;
    std::function<void()> run;
  } drivers[] = {
      {"status probe", [&] { curl_http_status(server_->url("/files/model.gguf")); }},
      {"text fetch", [&] { (void)curl_fetch_text(server_->url("/files/model.gguf"), 1 << 20); }},
      {"download: header probe and attempts", [&] { (void)download("/cut/model.gguf"); }},
      {"release digest lookup", [&] {
         (void)release_asset_digest({server_->url(), server_->url(), server_->url()}, llama_release());
       }},
  };
  for (const auto& driver : drivers) {
    SCOPED_TRACE(driver.name);
    // Each driver must be judged by its own runs, not by lines an earlier one logged.
    fs::remove(log);
    driver.run();
    const auto first = korvane::testing::first_arguments(log);
    // With no logged run the comparison below would compare two empty lists and pass.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, std::vector<std::string>(first.size(), "-q"));
  }
}

// The release's digest lookup once read ~/.curlrc: a curlrc that sends everything through a dead
// proxy would make it find no digest. No fetch of the program reads one.
TEST_F(DownloadTest, ACurlrcInHomeChangesNoFetch) {
  // Home and the curl wrapper both lie under out_, so the user's own curlrc plays no part.
  const auto home = korvane::testing::breaking_curlrc_home(out_.path() / "home");
  platform::ScopedToolOverride curl(platform::Tool::Curl, korvane::testing::curl_at_home(out_.path(), home));
  const auto release = llama_release();
  const std::string digest(64, 'c');
  // The lookup finds its release data in this file. The "sha256:" prefix belongs to the data only:
  // the result must be the bare 64 characters.
  std::ofstream(root_.path() / ("release-" + release.tag + ".json"))
      << R"({"assets":[{"name":")" << release.asset << R"(","digest":"sha256:)" << digest << R"("}]})";

  // All three addresses lead to the test server, so a digest can come only from the file written
  // above.
  EXPECT_EQ(release_asset_digest({server_->url(), server_->url(), server_->url()}, release), digest);
  EXPECT_EQ(curl_http_status(server_->url("/files/model.gguf")), 200u);
  const auto fetched = curl_fetch_text(server_->url("/files/model.gguf"), 1 << 20);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->status, 200u);
  ASSERT_TRUE(download("/files/model.gguf").ok());
  EXPECT_EQ(read_file(target_), content_);
}

}  // namespace
}  // namespace korvane::runtime
