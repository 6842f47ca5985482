/*
 * Checks the curl driver in two halves: what it derives from a request or a response text without
 * starting a process, and what happens when curl really runs. The table tests compare argument
 * lists, configuration text and parsed response heads with exact expected values. The run tests
 * fetch from local test servers that serve a temporary directory, so they need a curl on PATH.
 * Requests pass through run_curl or start_curl, and the heads that curl prints go back through
 * ResponseHeadReader, which ties the two halves together.
 */
#include "platform/curl.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "platform/os_error.hpp"
#include "platform/tools.hpp"
#include "support/curl_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/speech_fixtures.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using korvane::testing::ScopedTempDir;
using korvane::testing::read_file;
using Args = std::vector<std::string>;

const std::string kUrl = "https://h.example/f";

// The change runs after the URL is set, so a row can replace the URL as well as set other fields.
// Everything a row leaves alone keeps the default of CurlRequest, and a changed default therefore
// shows up here as extra or lost arguments.
CurlRequest request_with(const std::function<void(CurlRequest&)>& change) {
  CurlRequest request;
  request.url = kUrl;
  change(request);
  return request;
}

// The whole list is compared, so order counts as much as content. curl honours -q only as its
// first argument; anywhere else the user's curlrc would already have been read.
TEST(CurlArgs, QFirstThenEachRuleAndTheUrlLast) {
  const struct {
    const char* name;
    CurlRequest request;
    fs::path config;
    Args expected;
  } rows[] = {
      {"a plain GET", request_with([](auto&) {}), {}, {"-q", "-sS", "--url", kUrl}},
      {"HTTPS alone, redirects too, with a CA file",
       request_with([](auto& r) {
         // The leading = in the expected --proto value makes curl permit only the listed
         // protocols. Https also limits redirects and sets a lowest TLS version, while Web in the
         // next row adds the --proto pair alone.
         r.protocols = CurlProtocols::Https;
         r.ca_file = "/ca.pem";
       }),
       {},
       {"-q", "-sS", "--proto", "=https", "--proto-redir", "=https", "--tlsv1.2", "--cacert", "/ca.pem", "--url", kUrl}},
      {"http and https", request_with([](auto& r) { r.protocols = CurlProtocols::Web; }), {},
       {"-q", "-sS", "--proto", "=http,https", "--url", kUrl}},
      {"proxy pairs go to the environment, not the arguments",
       request_with([](auto& r) { r.env = {{"HTTPS_PROXY", "http://proxy:8080"}, {"NO_PROXY", "localhost"}}; }), {},
       {"-q", "-sS", "--url", kUrl}},
      {"redirects, HTTP errors, deadlines and bounds",
       request_with([](auto& r) {
         r.fail_on_http_error = true;
         r.follow_redirects = true;
         r.max_redirects = 5;
         r.connect_seconds = 30;
         r.max_seconds = 60;
         // The first number is a speed in bytes per second and the second a time in seconds: curl
         // gives up once a transfer stays below 1 byte per second for 60 seconds.
         r.stall = CurlStall{1, 60};
         r.max_filesize = 1024;
       }),
       {},
       {"-q", "-sS", "-f", "-L", "--max-redirs", "5", "--connect-timeout", "30", "--max-time", "60",
        "--speed-limit", "1", "--speed-time", "60", "--max-filesize", "1024", "--url", kUrl}},
      {"a file continued from its size",
       request_with([](auto& r) {
         r.body = CurlBody::File;
         r.output_file = "/t/f.part";
         // With "-C -" curl takes the offset from the present size of the output file, so resuming
         // only makes sense together with the -o that names that file.
         r.resume = true;
       }),
       {},
       {"-q", "-sS", "-o", "/t/f.part", "-C", "-", "--url", kUrl}},
      {"heads alone", request_with([](auto& r) { r.head_only = true; }), {}, {"-q", "-sS", "-I", "--url", kUrl}},
      {"heads before the body", request_with([](auto& r) { r.dump_heads = true; }), {},
       {"-q", "-sS", "--suppress-connect-headers", "--dump-header", "-", "--url", kUrl}},
      {"a post of standard input to a secret URL with a secret header",
       request_with([](auto& r) {
         r.url = "https://hooks.example/geheim";
         // Neither the URL nor the secret header may appear in the arguments, since other
         // processes can read a command line. Even --url is gone: the configuration file named
         // after -K supplies both. The path is only passed through here, so no such file has to
         // exist.
         r.secret_url = true;
         r.secret_headers = {"Authorization: Bearer geheim"};
         r.method = "POST";
         r.headers = {"Content-Type: application/json"};
         r.data = "@-";
         r.body = CurlBody::Discard;
         r.write_out = "%{http_code}";
       }),
       "/tmp/korvane-1/korvane-curl-x.conf",
       {"-q", "-sS", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-", "-o", "/dev/null",
        "-w", "%{http_code}", "-K", "/tmp/korvane-1/korvane-curl-x.conf"}},
      {"a URL that looks like an option is still the URL", request_with([](auto& r) { r.url = "-K/etc/passwd"; }), {},
       {"-q", "-sS", "--url", "-K/etc/passwd"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(curl_args(row.request, row.config), row.expected);
  }
}

// A request without secrets gives an empty text, and its plain headers are not repeated here
// because they travel as arguments. Inside double quotes curl reads backslash escapes, so each
// special character must be written as one.
TEST(CurlConfig, HoldsTheSecretsQuotedAndNothingElse) {
  const struct {
    const char* name;
    CurlRequest request;
    std::string expected;
  } rows[] = {
      {"no secret", request_with([](auto& r) { r.headers = {"Accept: */*"}; }), ""},
      {"quotes and backslashes in the URL", request_with([](auto& r) {
         // Without the C++ escapes the query is b="c"\d. Each quote and the backslash gain a
         // backslash in front, which gives b=\"c\"\\d in the file.
         r.url = "https://h.example/a?b=\"c\"\\d";
         r.secret_url = true;
       }),
       "url = \"https://h.example/a?b=\\\"c\\\"\\\\d\"\n"},
      {"secret headers after the URL", request_with([](auto& r) {
         r.secret_url = true;
         r.secret_headers = {"Authorization: Bearer t0k", "X-Key: a\tb"};
       }),
       "url = \"" + kUrl + "\"\nheader = \"Authorization: Bearer t0k\"\nheader = \"X-Key: a\\tb\"\n"},
      {"a line break cannot start another option",
       request_with([](auto& r) { r.secret_headers = {"A: b\r\nurl = \"file:///etc/passwd\""}; }),
       "header = \"A: b\\r\\nurl = \\\"file:///etc/passwd\\\"\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(curl_config(row.request).value(), row.expected);
  }
  // The explicit length of 6 keeps the NUL and the c after it; built from the literal alone, the
  // string would end at "A: b". Such a value gives an error instead of a shortened header.
  const auto nul = curl_config(request_with([](auto& r) { r.secret_headers = {std::string("A: b\0c", 6)}; }));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), os_error_text(EINVAL));
}

TEST(ResponseHeads, EachResponseOfTheChainAndTheLastOneAnswers) {
  const struct {
    const char* name;
    std::string text;
    std::vector<int> statuses;
    // The length comes from the last head alone. A redirect's 15 is not used when the final
    // response names none, and a later value that cannot be read does not displace an earlier good
    // one: "many" is skipped, +77 reads as 77, and 18446744073709551616 is one too large for 64
    // bits, so 77 stays.
    std::optional<std::uint64_t> final_length;
  } rows[] = {
      {"one response", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", {200}, 10},
      {"a redirect with its own length", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 15\r\n\r\n"
                                         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", {302, 200}, 10},
      {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n",
       {100, 201}, 2},
      {"HTTP/2, lower-case names", "HTTP/2 301 \r\nlocation: /y\r\n\r\nHTTP/2 200 \r\ncontent-length: 7\r\n\r\n",
       {301, 200}, 7},
      {"the final response names no length", "HTTP/1.1 302 Found\r\nContent-Length: 15\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       {302, 200}, std::nullopt},
      {"no empty line between heads", "HTTP/1.1 302 Found\nContent-Length: 3\nHTTP/1.1 200 OK\nContent-Length: 4\n",
       {302, 200}, 4},
      {"lines outside a head", "Content-Length: 9\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n", {200}, 5},
      {"lengths that do not read are passed over",
       "HTTP/1.1 200 OK\r\nContent-Length: many\r\nContent-Length: +77\r\nContent-Length: 18446744073709551616\r\n",
       {200}, 77},
      {"a status line without a code", "HTTP/1.1 abc\r\n\r\n", {0}, std::nullopt},
      {"nothing", "", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A status line opens a new head even when no empty line closed the one before. Fields ahead
    // of the first status line belong to no head and are dropped, and a status line without a
    // number still makes a head, with status 0.
    const auto heads = parse_response_heads(row.text);
    std::vector<int> statuses;
    for (const auto& head : heads) statuses.push_back(head.status);
    EXPECT_EQ(statuses, row.statuses);
    EXPECT_EQ(heads.empty() ? std::nullopt : heads.back().content_length(), row.final_length);
  }

  // Names match in any case and the later of two equal names wins, yet both stay in the list in
  // order. Blanks around a value are removed, while the quotes of an etag are part of it and
  // remain.
  const auto head = parse_response_heads("HTTP/1.1 200 OK\r\nX-Linked-Etag:  \"a\" \r\nx-linked-etag: b\r\n").at(0);
  EXPECT_EQ(head.field("X-LINKED-ETAG"), "b");
  EXPECT_EQ(head.fields.at(0).second, "\"a\"");
  EXPECT_EQ(head.field("Location"), std::nullopt);
}

TEST(ResponseHeads, OnlyAnswersThatAreNeitherInterimNorRedirectsAreFinal) {
  const std::pair<int, bool> rows[] = {{0, false},   {100, false}, {101, false}, {200, true}, {204, true},
                                       {301, false}, {302, false}, {304, false}, {404, true}, {500, true}};
  for (const auto& [status, final] : rows) {
    SCOPED_TRACE(status);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((ResponseHead{status, {}}.is_final()), final);
  }
  // Read as a stream: each empty line that closes a head says so, the body's lines are no heads.
  ResponseHeadReader reader;
  // The lines come without their line feed but may keep a carriage return. The empty first line
  // closes nothing because no head is open, the two "\r" lines each close one, and the last empty
  // line counts as body.
  std::vector<bool> ended;
  for (const char* line : {"", "HTTP/1.1 100 Continue\r", "\r", "HTTP/1.1 200 OK\r", "Content-Length: 4\r", "\r", ""}) {
    ended.push_back(reader.add_line(line));
  }
  EXPECT_EQ(ended, (std::vector<bool>{false, false, true, false, false, true, false}));
  EXPECT_EQ(reader.heads().size(), 2u);
}

class CurlRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = "the file's content\n";
    std::ofstream(root_.path() / "file.txt") << content_;
  }

  // The served files live apart from dir_, which takes the scripts, logs and home directories that
  // a test makes, so none of those can be fetched. GoogleTest builds a new fixture for each test,
  // so nothing carries over.
  ScopedTempDir root_;
  ScopedTempDir dir_;
  std::string content_;
};

TEST_F(CurlRunTest, SecretsReachTheServerButNeverTheCommandLine) {
  korvane::testing::HttpsTestServer server(root_.path());
  ASSERT_TRUE(server.running());
  // Notes every argument and what the configuration file holds, then runs the real curl.
  const fs::path log = dir_.path() / "log";
  const auto real = find_in_path("curl");
  ASSERT_TRUE(real);
  const fs::path program = dir_.path() / "curl";
  // The first loop logs each argument. The second remembers the previous one, so the value after
  // -K is logged as a path together with its file mode. The final exec replaces the shell, which
  // leaves standard input, output and exit status to the real curl.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf 'arg:%s\\n' \"$a\" >> '" << log.string()
                         << "'; done\nfor a in \"$@\"; do [ \"$prev\" = -K ] && printf 'config:%s\\n' \"$a\" >> '"
                         << log.string() << "' && stat -c 'mode:%a' \"$a\" >> '" << log.string() << "'; prev=$a; done\n"
                         << "exec '" << real->string() << "' \"$@\"\n";
  ::chmod(program.c_str(), 0755);
  ScopedToolOverride curl(Tool::Curl, program);

  CurlRequest request;
  request.url = server.url("/hook/geheim-url");
  request.secret_url = true;
  request.secret_headers = {"X-Token: geheim-token"};
  request.method = "POST";
  request.headers = {"Content-Type: application/json"};
  request.data = "@-";
  request.body = CurlBody::Discard;
  request.write_out = "%{http_code}";
  // The second argument becomes curl's standard input, which is where the "@-" data is read from.
  // As the response body is discarded, the output holds just the status code that write_out asks
  // for.
  const auto ran = run_curl(request, "{\"a\":1}");
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(ran->status.success()) << ran->err;
  EXPECT_EQ(ran->out, "200");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["path"], "/hook/geheim-url");
  EXPECT_EQ(received[0]["body"], "{\"a\":1}");
  bool token = false;
  for (const auto& header : received[0]["headers"]) token = token || (header[0] == "X-Token" && header[1] == "geheim-token");
  EXPECT_TRUE(token);

  const std::string noted = read_file(log);
  EXPECT_EQ(noted.rfind("arg:-q\n", 0), 0u) << noted;
  // Both the URL and the token contain this word, so one search covers both secrets.
  EXPECT_EQ(noted.find("geheim"), std::string::npos) << noted;
  EXPECT_NE(noted.find("mode:600\n"), std::string::npos) << noted;
  const auto at = noted.find("config:");
  ASSERT_NE(at, std::string::npos);
  // The 7 is the length of "config:", so the substring is the path up to the end of its line. The
  // file has to be gone once run_curl has returned, or the secrets would stay on disk.
  EXPECT_FALSE(fs::exists(noted.substr(at + 7, noted.find('\n', at) - at - 7)));
}

// The mend of a fetch that read ~/.curlrc: a curlrc that sends everything through a dead proxy
// breaks a plain curl, and changes nothing in a run of the driver.
TEST_F(CurlRunTest, ACurlrcInHomeChangesNothing) {
  korvane::testing::DownloadServer server(root_.path());
  const auto home = korvane::testing::breaking_curlrc_home(dir_.path() / "home");
  // curl looks for its curlrc through each of these variables, so all of them point at the
  // prepared directory.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()}, {"CURL_HOME", home.string()}, {"XDG_CONFIG_HOME", home.string()}};

  Command plain;
  plain.program = find_in_path("curl").value().string();
  plain.args = {"-sS", server.url("/file.txt")};
  plain.env.set_all(env);
  // This control run must fail; otherwise the success below would not show that the driver ignores
  // the curlrc.
  const auto broken = run(plain);
  ASSERT_TRUE(broken.ok());
  ASSERT_FALSE(broken->status.success()) << "the curlrc should break a curl that reads it";

  CurlRequest request;
  request.url = server.url("/file.txt");
  request.env = env;
  const auto ran = run_curl(request);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(ran->status.success()) << ran->err;
  EXPECT_EQ(ran->out, content_);
}

TEST_F(CurlRunTest, ProxyPairsReachCurl) {
  korvane::testing::DownloadServer server(root_.path());
  CurlRequest request;
  request.url = server.url("/file.txt");
  // The same request works without a proxy, so the failure below comes from the added pairs.
  EXPECT_EQ(run_curl(request).value().out, content_);
  // For plain http curl reads the proxy variable in lower case only. The error text must name port
  // 1, which shows that curl tried the proxy rather than the test server.
  request.env = {{"http_proxy", "http://127.0.0.1:1"}, {"NO_PROXY", ""}, {"no_proxy", ""}};
  const auto ran = run_curl(request);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_FALSE(ran->status.success());
  EXPECT_NE(ran->err.find("port 1"), std::string::npos) << ran->err;
}

TEST_F(CurlRunTest, TheHeadsOfARedirectComeBeforeTheBody) {
  korvane::testing::DownloadServer server(root_.path());
  CurlRequest request;
  request.url = server.url("/redirect/file.txt");
  request.follow_redirects = true;
  request.dump_heads = true;
  const auto ran = run_curl(request);
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->err;

  ResponseHeadReader reader;
  std::size_t at = 0;
  bool final = false;
  while (!final && at < ran->out.size()) {
    const auto end = ran->out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    // The head is looked at only after add_line reports one closed, so back() has an element. The
    // 302 head closes first but is not final, and reading goes on to the 200 head.
    final = reader.add_line(std::string_view(ran->out).substr(at, end - at)) && reader.heads().back().is_final();
    at = end + 1;
  }
  ASSERT_TRUE(final);
  ASSERT_EQ(reader.heads().size(), 2u);
  EXPECT_EQ(reader.heads()[0].status, 302);
  EXPECT_EQ(reader.heads()[1].status, 200);
  EXPECT_EQ(reader.heads()[1].content_length(), content_.size());
  // The loop stops right after the empty line of the final head, so at is the first byte of the
  // body.
  EXPECT_EQ(ran->out.substr(at), content_);
}

TEST_F(CurlRunTest, AStartThatFailsSaysWhy) {
  const struct {
    const char* name;
    std::optional<fs::path> program;
    CurlStartFailure failure;
  } rows[] = {
      {"no curl found", std::nullopt, CurlStartFailure::Missing},
      {"a curl that is not there", dir_.path() / "nicht-da", CurlStartFailure::Start},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedToolOverride curl(Tool::Curl, row.program);
    CurlRequest request;
    request.url = kUrl;
    CurlStartFailure failure{};
    const auto started = start_curl(request, failure);
    ASSERT_FALSE(started.ok());
    // Both rows give the same error text, so only the failure value tells a curl that was not
    // found from one that could not be started.
    EXPECT_EQ(started.error(), os_error_text(ENOENT));
    EXPECT_EQ(failure, row.failure);
  }
}

}  // namespace
}  // namespace korvane::platform
