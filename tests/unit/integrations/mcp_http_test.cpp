#include "integrations/mcp_http.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/server_pid.hpp"
#include "settings/storage.hpp"
#include "support/fixtures.hpp"

namespace korvane::integrations {
namespace {

using korvane::testing::eventually;
using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;

const char* const kNeedsToken =
    "Netzwerkfreigabe erfordert aktiven Token-Schutz -- Server bleibt auf 127.0.0.1.";
const char* const kTokenTooShort =
    "Token zu kurz fuer Netzwerkfreigabe (mindestens 32 Zeichen, bitte neuen Token generieren) "
    "-- Server bleibt auf 127.0.0.1.";
const std::string kToken(43, 'T');

TEST(ResolveMcpHttpHost, BindRules) {
  struct Row {
    const char* name;
    std::string mode, token, address;
    bool auth;
    std::string host;   // empty: an error
    std::string error;
  };
  const Row rows[] = {
      {"localhost", "localhost", "", "", false, "127.0.0.1", ""},
      {"upper case is loopback", "ALL", kToken, "", true, "127.0.0.1", ""},
      {"empty mode", "", kToken, "", true, "127.0.0.1", ""},
      {"all with a token", "all", kToken, "", true, "0.0.0.0", ""},
      {"all without protection", "all", kToken, "", false, "", kNeedsToken},
      {"all with a blank token", "all", "   ", "", true, "", kNeedsToken},
      {"all with a short token", "all", "short-token-of-31-characters-xx", "", true, "",
       kTokenTooShort},
      {"all with a token of 32 characters", "all", std::string(32, 'T'), "", true, "0.0.0.0", ""},
      {"custom with a short token", "custom", "short", "10.0.0.1", true, "", kTokenTooShort},
      {"a short token without protection", "all", "short", "", false, "", kNeedsToken},
      {"custom without protection", "custom", "", "10.0.0.1", false, "", kNeedsToken},
      {"custom trimmed", "custom", kToken, " 192.168.1.20 ", true, "192.168.1.20", ""},
      {"custom empty", "custom", kToken, "  ", true, "",
       "Keine IP-Adresse eingetragen -- Server bleibt auf 127.0.0.1."},
      {"leading zero", "custom", kToken, "192.168.01.20", true, "",
       "Ungueltige IP-Adresse „192.168.01.20“ -- Server bleibt auf 127.0.0.1."},
      {"out of range", "custom", kToken, "300.1.1.1", true, "",
       "Ungueltige IP-Adresse „300.1.1.1“ -- Server bleibt auf 127.0.0.1."},
      {"three parts", "custom", kToken, "10.0.1", true, "",
       "Ungueltige IP-Adresse „10.0.1“ -- Server bleibt auf 127.0.0.1."},
      {"IPv6", "custom", kToken, "fe80::1", true, "",
       "IPv6-Adresse „fe80::1“ wird nicht unterstuetzt (nur IPv4) -- Server bleibt auf 127.0.0.1."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings::Settings s;
    s.mcp_http_bind_mode = row.mode;
    s.mcp_http_auth_enabled = row.auth;
    s.mcp_http_token = row.token;
    s.mcp_http_bind_address = row.address;
    const auto host = resolve_mcp_http_host(s);
    if (row.host.empty()) {
      ASSERT_FALSE(host.ok());
      EXPECT_EQ(host.error(), row.error);
    } else {
      ASSERT_TRUE(host.ok()) << host.error();
      EXPECT_EQ(*host, row.host);
    }
  }
}

TEST(GenerateMcpHttpToken, FortyThreeUrlSafeCharactersAndFreshEachTime) {
  const std::string a = generate_mcp_http_token();
  const std::string b = generate_mcp_http_token();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(a, b);
}

// A server run against the stand-in engine: its settings file, pid file, record and log lines.
class McpHttpTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  settings::DefaultsSource defaults{[] { return std::string("stdio:/opt/gbrain serve"); },
                                    [] { return std::filesystem::path("/home/test"); }};
  McpHttp server;
  McpHttpSite site;
  std::filesystem::path record = dir.path() / "record.json";
  std::filesystem::path server_record = dir.path() / "record.json.mcp-http";
  std::mutex log_lock;
  std::vector<std::string> log;

  void SetUp() override {
    site.settings_file = dir.path() / "settings.json";
    site.defaults = &defaults;
    site.pid_file = dir.path() / "mcp-http.pid";
    site.route_probe = "127.0.0.1";
    site.log = [this](std::string_view line) {
      std::lock_guard guard(log_lock);
      log.emplace_back(line);
    };
    engine("");
  }
  void TearDown() override { stop_mcp_http(server, site); }

  // The stand-in engine with `steps` before the server's own behaviour.
  void engine(const std::string& steps) {
    const auto python = korvane::testing::stand_in_interpreter(dir.path(), "py", steps, record);
    const std::string script = korvane::testing::engine_script().string();
    site.engine.env = [python, script](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "VAVAZI_ZIRA_PYTHON") return python.string();
      if (std::string_view(name) == "VAVAZI_ZIRA_SCRIPT") return script;
      return std::nullopt;
    };
  }
  void save(const std::function<void(settings::Settings&)>& change) {
    settings::Settings s = settings::load_settings_from(site.settings_file, defaults);
    change(s);
    ASSERT_TRUE(settings::write_settings_file_to(site.settings_file, s).ok());
  }
  // The stand-in's record once its server part has written it.
  json served() {
    json out;
    eventually([&] {
      auto parsed = parse_json(read_file(server_record));
      if (!parsed.ok() || !parsed->contains("mcp_http")) return false;
      out = *parsed;
      return true;
    });
    return out;
  }
  settings::Settings stored() { return settings::load_settings_from(site.settings_file, defaults); }
};

TEST_F(McpHttpTest, NeverStartsWithoutATokenAndKeepsItOffTheCommandLine) {
  save([](settings::Settings& s) {
    s.mcp_http_auth_enabled = false;
    s.mcp_http_token = "";
    s.mcp_http_port = 0;
    s.mcp_http_token_label = "  Claude  ";
  });
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  const json got = served();
  const std::string token = stored().mcp_http_token;
  EXPECT_TRUE(stored().mcp_http_auth_enabled);
  EXPECT_EQ(token.size(), 43u);
  struct stat info {};
  ASSERT_EQ(::stat(site.settings_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(got["argv"], json::array({"--mcp-serve-http", "--host", "127.0.0.1", "--port", "8765"}));
  EXPECT_EQ(got["mcp_http"]["token"], token);
  EXPECT_EQ(got["mcp_http"]["label"], "Claude");
  EXPECT_EQ(got["mcp_http"]["gbrain_url"], "stdio:/opt/gbrain serve");
  EXPECT_EQ(got["script"], korvane::testing::engine_script().string());

  const auto status = mcp_http_status(server, site);
  EXPECT_EQ(status.dump(),
            R"({"enabled":true,"running":true,"url":"http://127.0.0.1:8765/mcp","port":8765,"protected":true,"bind_mode":"localhost","bind_error":null})");

  // A token saved while the server runs reaches it at the next start.
  save([](settings::Settings& s) { s.mcp_http_token = kToken; });
  EXPECT_EQ(served()["mcp_http"]["token"], token);
  const int pid = got["pid"].get<int>();
  std::filesystem::remove(server_record);
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  EXPECT_EQ(served()["mcp_http"]["token"], kToken);
  EXPECT_NE(::kill(pid, 0), 0) << "the old server is gone";

  stop_mcp_http(server, site);
  const int second = served()["pid"].get<int>();
  EXPECT_NE(::kill(second, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(site.pid_file));
  EXPECT_FALSE(mcp_http_status(server, site)["running"]);
}

TEST_F(McpHttpTest, NetworkReachNeedsALongToken) {
  struct Row {
    const char* name;
    std::string token;
    std::string host;
    json bind_error;
  };
  const Row rows[] = {
      {"long token", kToken, "0.0.0.0", nullptr},
      {"short token", "short", "127.0.0.1", kTokenTooShort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    save([&](settings::Settings& s) {
      s.mcp_http_auth_enabled = true;
      s.mcp_http_token = row.token;
      s.mcp_http_bind_mode = "all";
      s.mcp_http_port = 9123;
    });
    std::filesystem::remove(server_record);
    EXPECT_TRUE(start_mcp_http(server, site).ok());
    const json got = served();
    EXPECT_EQ(got["mcp_http"]["host"], row.host);
    EXPECT_EQ(got["mcp_http"]["token"], row.token);
    const auto status = mcp_http_status(server, site);
    EXPECT_EQ(status["bind_error"], row.bind_error);
    EXPECT_EQ(status["protected"], true);
    // "all" names the machine's address on the route to the probe; the probe here is loopback.
    EXPECT_EQ(status["url"], "http://127.0.0.1:9123/mcp");
    EXPECT_EQ(status["bind_mode"], "all");
  }
}

// The reader's lines: what was read before it started (`buffered`) and the rest of the stream
// meet mid-line in some rows, so a line is also assembled across reads.
TEST(LogMcpHttpLine, LinesAcrossReadsTrimmedAndDecoded) {
  struct Row {
    const char* name;
    std::string buffered, piped;
    std::vector<std::string> logged;
    std::optional<std::string> bind_error;
    std::vector<std::string> secrets = {};
  };
  const std::string longest(64 * 1024, 'a');
  const Row rows[] = {
      {"lines in either part", "one\ntwo\n", "three\r\n", {"one", "two", "three"}, "three"},
      {"a line across the parts", "spl", "it\n", {"split"}, "split"},
      {"blank lines leave the last", "x\n", " \t\r\n\n", {"x"}, "x"},
      {"last line without a feed", "", "a\nb", {"a", "b"}, "b"},
      {"odd bytes and wide spaces", "", "\xC2\xA0 \xff caf\xC3\xA9\xE3\x80\x80\n",
       {"\xEF\xBF\xBD caf\xC3\xA9"}, "\xEF\xBF\xBD caf\xC3\xA9"},
      {"a long line is cut", "", longest + "bcd\nnext\n", {longest, "next"}, "next"},
      {"a long line across the parts is cut", longest.substr(0, 100), longest + "\n",
       {longest}, longest},
      {"nothing at all", "", "", {}, std::nullopt},
      {"the token the server was handed, in any form", "", "token is " + kToken + "\nready\n",
       {"token is ‹entfernt›", "ready"}, "ready", {kToken}},
      {"the token split across the parts", "token is " + kToken.substr(0, 20), kToken.substr(20) + "\n",
       {"token is ‹entfernt›"}, "token is ‹entfernt›", {kToken}},
      {"a secret in the last line is masked in the bind error too", "", "auth " + kToken + " refused\n",
       {"auth ‹entfernt› refused"}, "auth ‹entfernt› refused", {kToken}},
      {"the forms masked everywhere", "", "GET /mcp Authorization: Bearer abc.def\nkey=sk-ant-9999999\n",
       {"GET /mcp Authorization: ‹entfernt›", "key=‹entfernt›"}, "key=‹entfernt›"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      std::string_view rest = row.piped;
      while (!rest.empty()) {
        const ssize_t n = ::write(fds[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fds[1]);
    });
    auto slot = std::make_shared<BindErrorSlot>();
    std::vector<std::string> logged;
    log_mcp_http_line(slot, 0, fds[0], row.buffered,
                      [&](std::string_view line) { logged.emplace_back(line); }, row.secrets);
    writer.join();
    std::vector<std::string> expected;
    for (const auto& line : row.logged) expected.push_back("MCP-HTTP: " + line);
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(slot->text, row.bind_error);
  }
}

TEST_F(McpHttpTest, ServerThatEndsLeavesItsLastLineAsBindError) {
  engine(
      "stderr:starting\\n;stderr:\\xff\\xfe odd bytes\\r\\n;stderr:   \\n;"
      "stderr:ERROR: [Errno 98] address already in use\\n;exit:1");
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  EXPECT_TRUE(eventually([&] { return !mcp_http_status(server, site)["running"]; }));
  EXPECT_TRUE(eventually([&] {
    return mcp_http_status(server, site)["bind_error"] == "ERROR: [Errno 98] address already in use";
  }));
  stop_mcp_http(server, site);
  std::lock_guard guard(log_lock);
  EXPECT_EQ(log, (std::vector<std::string>{"MCP-HTTP: starting", "MCP-HTTP: \xEF\xBF\xBD\xEF\xBF\xBD odd bytes",
                                           "MCP-HTTP: ERROR: [Errno 98] address already in use"}));
}

// What the server prints on its error output is logged and kept without the secrets it was
// handed: the token, and the knowledge base's token from the profile's environment.
TEST_F(McpHttpTest, TheServersLinesNeverShowItsSecrets) {
  save([](settings::Settings& s) {
    s.mcp_http_auth_enabled = true;
    s.mcp_http_token = kToken;
    s.gbrain_profiles.at(0).token = "gbrain-profile-secret";
  });
  engine("stderr:serving with token " + kToken + "\\n;stderr:brain gbrain-profile-secret ok\\n");
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(log_lock);
    return log.size() == 2;
  }));
  {
    std::lock_guard guard(log_lock);
    EXPECT_EQ(log, (std::vector<std::string>{"MCP-HTTP: serving with token ‹entfernt›", "MCP-HTTP: brain ‹entfernt› ok"}));
  }
  EXPECT_EQ(mcp_http_status(server, site)["bind_error"], "brain ‹entfernt› ok");
}

TEST_F(McpHttpTest, DisabledOrNotStartable) {
  save([](settings::Settings& s) { s.mcp_http_enabled = false; });
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  auto status = mcp_http_status(server, site);
  EXPECT_FALSE(status["enabled"]);
  EXPECT_FALSE(status["running"]);
  EXPECT_EQ(status["url"], "http://127.0.0.1:8765/mcp");
  EXPECT_TRUE(status["bind_error"].is_null());
  EXPECT_FALSE(std::filesystem::exists(server_record));

  save([](settings::Settings& s) { s.mcp_http_enabled = true; });
  site.engine.env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "VAVAZI_ZIRA_PYTHON") return "/nonexistent/python3";
    return std::nullopt;
  };
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  status = mcp_http_status(server, site);
  EXPECT_FALSE(status["running"]);
  EXPECT_EQ(status["bind_error"], "MCP-HTTP-Server nicht startbar: No such file or directory (os error 2)");
}

// A settings.json that does not load must not get the defaults and a token saved over it: the
// server does not start, the file stays byte for byte and the start says why.
TEST_F(McpHttpTest, SettingsThatDoNotLoadAreLeftAloneAndNoServerStarts) {
  const std::string rows[] = {
      R"({"mcp_http_enabled":true,"language":"de",})",
      R"({"schema_version":8,"mcp_http_port":70000,"mcp_http_auth_enabled":true})",
      R"({"mcp_http_enabled":false,"mcp_http_token":5})",
  };
  for (const auto& bytes : rows) {
    SCOPED_TRACE(bytes);
    std::ofstream(site.settings_file, std::ios::binary | std::ios::trunc) << bytes;
    const auto started = start_mcp_http(server, site);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), settings::kSettingsLeftUnchanged);
    EXPECT_EQ(read_file(site.settings_file), bytes);
    EXPECT_FALSE(std::filesystem::exists(site.settings_file.string() + ".invalid"));
    const auto status = mcp_http_status(server, site);
    EXPECT_FALSE(status["running"]);
    EXPECT_EQ(status["bind_error"], settings::kSettingsLeftUnchanged);
  }
  // Nothing ever started.
  EXPECT_FALSE(std::filesystem::exists(server_record));
  EXPECT_FALSE(std::filesystem::exists(site.pid_file));

  // Once the user has saved, the server starts with a token again.
  save([](settings::Settings&) {});
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  EXPECT_EQ(served()["mcp_http"]["token"], stored().mcp_http_token);
  EXPECT_TRUE(mcp_http_status(server, site)["bind_error"].is_null());
}

// A server left by an earlier run is stopped; a pid file naming anything else kills nothing.
TEST_F(McpHttpTest, StaleServerIsStoppedOnlyWhenItIsStillThatServer) {
  McpHttp earlier_run;
  EXPECT_TRUE(start_mcp_http(earlier_run, site).ok());
  const int earlier = served()["pid"].get<int>();
  // The earlier run crashed: its child is let go without a stop, the pid file stays.
  auto handle = std::move(*earlier_run.child.take());

  std::filesystem::remove(server_record);
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  EXPECT_TRUE(eventually([&] { return handle.try_wait().has_value(); }));
  EXPECT_NE(served()["pid"].get<int>(), earlier);

  // A live process that is not our server, under the name of the pid file.
  platform::Command sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"60"};
  auto other = platform::spawn(sleeper);
  ASSERT_TRUE(other.ok());
  stop_mcp_http(server, site);
  const auto script = korvane::testing::engine_script().string();
  const platform::ServerIdentity ours{script, {"--mcp-serve-http", "--host", "127.0.0.1", "--port", "8765"}};
  ASSERT_TRUE(platform::record_server_pid(site.pid_file, other->pid(), ours).ok());
  EXPECT_TRUE(start_mcp_http(server, site).ok());
  EXPECT_FALSE(other->try_wait().has_value()) << "another program was killed";
  other->kill();
  other->wait();
}

}  // namespace
}  // namespace korvane::integrations
