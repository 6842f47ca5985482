/*
 * Checks how proxy settings from three sources, the text scutil prints, a session's environment
 * variables and GNOME's desktop settings, become name and value pairs for an environment. The
 * table tests feed one input per row to a conversion function, flatten the pairs with show() and
 * compare a single string, so a missing pair, a wrong value and a wrong order all show up as one
 * difference. The GSettings tests start a step earlier: they read a key file through a schema
 * compiled into a temporary folder, and the defaults read that way go on into gnome_proxy_pairs.
 */
#include "platform/proxy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/process.hpp"
#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

using korvane::testing::ScopedTempDir;

// "NAME=value" per pair, joined by " | ", so a table row reads like the environment it gives.
std::string show(const ProxyPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The separator goes in front of each pair but the first, so an empty list gives the empty
    // string that the "no proxy" rows expect.
    if (!out.empty()) out += " | ";
    out += name + "=" + value;
  }
  return out;
}

// Expected NO_PROXY values begin with these entries, even when the source names no exceptions of
// its own.
const std::string kLocal = "localhost,127.0.0.1,::1";
// Dynamic initialization runs in order of definition within a file, so kLocal has to stay above
// this string, which is built from it.
const std::string kHttp800 = "HTTP_PROXY=http://10.1.2.3:800 | http_proxy=http://10.1.2.3:800 | "
                             "NO_PROXY=" + kLocal + " | no_proxy=" + kLocal;

TEST(ParseScutilProxy, TurnsTheToolsOutputIntoPairs) {
  struct Row {
    const char* name;
    std::string output;
    std::string pairs;
  };
  // The key ends at a line's first colon, so the host fe80::1 stays whole. Nesting does not matter
  // for repeated keys: an outer HTTPEnable of 0 is overruled by the later 1 inside the dictionary,
  // and the later host replaces "old" in the same way.
  const Row rows[] = {
      {"web proxy", "<dictionary> {\n  HTTPEnable : 1\n  HTTPPort : 800\n  HTTPProxy : 10.1.2.3\n}\n",
       kHttp800},
      {"secure proxy without port line uses 8080",
       "HTTPSEnable : 1\nHTTPSProxy : 10.1.2.4\n",
       "HTTPS_PROXY=http://10.1.2.4:8080 | https_proxy=http://10.1.2.4:8080 | NO_PROXY=" + kLocal +
           " | no_proxy=" + kLocal},
      {"empty port value uses 8080", "HTTPSEnable : 1\nHTTPSPort :\nHTTPSProxy : 10.1.2.4",
       "HTTPS_PROXY=http://10.1.2.4:8080 | https_proxy=http://10.1.2.4:8080 | NO_PROXY=" + kLocal +
           " | no_proxy=" + kLocal},
      {"both proxies: secure pairs first",
       "HTTPEnable : 1\nHTTPProxy : web\nHTTPPort : 81\nHTTPSEnable : 1\nHTTPSProxy : sec\nHTTPSPort : 444\n",
       "HTTPS_PROXY=http://sec:444 | https_proxy=http://sec:444 | HTTP_PROXY=http://web:81 | "
       "http_proxy=http://web:81 | NO_PROXY=" + kLocal + " | no_proxy=" + kLocal},
      {"exceptions follow the fixed entries",
       "<dictionary> {\r\n  ExceptionsList : <array> {\r\n    0 : *.local\r\n    1 : 169.254/16\r\n"
       "  }\r\n  HTTPEnable : 1\r\n  HTTPPort : 800\r\n  HTTPProxy : 10.1.2.3\r\n}",
       "HTTP_PROXY=http://10.1.2.3:800 | http_proxy=http://10.1.2.3:800 | "
       "NO_PROXY=localhost,127.0.0.1,::1,*.local,169.254/16 | "
       "no_proxy=localhost,127.0.0.1,::1,*.local,169.254/16"},
      {"exceptions alone give nothing",
       "ExceptionsList : <array> {\n  0 : *.local\n}\nHTTPEnable : 0\n", ""},
      {"enable 0", "HTTPEnable : 0\nHTTPProxy : 10.1.2.3\n", ""},
      {"enable true", "HTTPEnable : true\nHTTPProxy : 10.1.2.3\n", ""},
      {"enable 01", "HTTPEnable : 01\nHTTPProxy : 10.1.2.3\n", ""},
      {"empty host", "HTTPEnable : 1\nHTTPProxy :\n", ""},
      {"last occurrence of a key wins",
       "HTTPEnable : 0\nHTTPProxy : old\n<dictionary> {\n  HTTPEnable : 1\n  HTTPProxy : 10.1.2.3\n"
       "  HTTPPort : 800\n}\n",
       kHttp800},
      {"values may hold colons",
       "HTTPEnable : 1\nHTTPProxy : fe80::1\nHTTPPort : 3128\n",
       "HTTP_PROXY=http://fe80::1:3128 | http_proxy=http://fe80::1:3128 | NO_PROXY=" + kLocal +
           " | no_proxy=" + kLocal},
      {"lines without a colon are skipped", "garbage\nHTTPEnable : 1\nHTTPProxy 10.1.2.3\n", ""},
      {"empty output", "", ""},
  };
  for (const auto& row : rows) {
    // All rows share one EXPECT line, so only this trace tells which row failed.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(show(parse_scutil_proxy(row.output)), row.pairs);
  }
}

TEST(EnvProxyPairs, TakesTheSessionsProxyVariables) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string pairs;
  };
  const Row rows[] = {
      {"none set", {{"PATH", "/usr/bin"}}, ""},
      {"only no_proxy", {{"no_proxy", "corp"}}, ""},
      {"lower-case http proxy",
       {{"http_proxy", "http://p:3128"}},
       "HTTP_PROXY=http://p:3128 | http_proxy=http://p:3128 | NO_PROXY=" + kLocal + " | no_proxy=" +
           kLocal},
      {"upper case first, empty counts as unset, exceptions trimmed",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://s:1"}, {"HTTP_PROXY", "http://a:2"},
        {"http_proxy", "http://b:3"}, {"NO_PROXY", " .corp , ,10.0.0.0/8"}},
       "HTTPS_PROXY=http://s:1 | https_proxy=http://s:1 | HTTP_PROXY=http://a:2 | "
       "http_proxy=http://a:2 | NO_PROXY=" + kLocal + ",.corp,10.0.0.0/8 | no_proxy=" + kLocal +
           ",.corp,10.0.0.0/8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Answers from the row's map instead of the process environment, so proxy variables on the
    // machine running the test cannot change the result. A variable set to "" comes back as an
    // empty string and not as nullopt, which lets a row test both cases.
    const platform::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      const auto found = row.env.find(name);
      if (found == row.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(show(env_proxy_pairs(env)), row.pairs);
  }
}

// Only mode "manual" gives pairs; "none" and "auto" give nothing even with hosts filled in. A
// proxy needs both a host and a port other than 0. The fallback goes one way: HTTP stands in for a
// missing HTTPS proxy, but HTTPS alone leaves HTTP_PROXY out.
TEST(GnomeProxyPairs, FollowTheDesktopsRules) {
  struct Row {
    const char* name;
    // Rows fill this by position: mode, HTTP host and port, HTTPS host and port, ignored hosts.
    // Reordering the struct's fields would change what the rows mean.
    GnomeProxySettings settings;
    std::string pairs;
  };
  // Ignored hosts are appended without dropping duplicates, so "localhost" appears twice here.
  const std::string ignore = kLocal + ",localhost,*.corp";
  const Row rows[] = {
      {"mode none", {"none", "web", 3128, "sec", 443, {}}, ""},
      {"mode auto", {"auto", "web", 3128, "", 0, {}}, ""},
      {"http serves https when no https proxy is set",
       {"manual", "web", 3128, "", 0, {"localhost", "*.corp"}},
       "HTTPS_PROXY=http://web:3128 | https_proxy=http://web:3128 | HTTP_PROXY=http://web:3128 | "
       "http_proxy=http://web:3128 | NO_PROXY=" + ignore + " | no_proxy=" + ignore},
      {"both set",
       {"manual", "web", 3128, "sec", 8443, {}},
       "HTTPS_PROXY=http://sec:8443 | https_proxy=http://sec:8443 | HTTP_PROXY=http://web:3128 | "
       "http_proxy=http://web:3128 | NO_PROXY=" + kLocal + " | no_proxy=" + kLocal},
      {"port 0 disables a proxy", {"manual", "web", 0, "", 0, {}}, ""},
      {"https alone",
       {"manual", "", 3128, "sec", 8443, {}},
       "HTTPS_PROXY=http://sec:8443 | https_proxy=http://sec:8443 | NO_PROXY=" + kLocal +
           " | no_proxy=" + kLocal},
      {"IPv6 host gets brackets",
       {"manual", "fd00::5", 3128, "", 0, {}},
       "HTTPS_PROXY=http://[fd00::5]:3128 | https_proxy=http://[fd00::5]:3128 | "
       "HTTP_PROXY=http://[fd00::5]:3128 | http_proxy=http://[fd00::5]:3128 | NO_PROXY=" + kLocal +
           " | no_proxy=" + kLocal},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(show(gnome_proxy_pairs(row.settings)), row.pairs);
  }
}

// Compiles the fixture schema into `dir`; fails the test when the compiler cannot run.
void compile_schema(const std::filesystem::path& dir) {
  // copy_file throws when the target exists, so `dir` must not hold this schema yet.
  std::filesystem::copy_file(korvane::testing::fixture_path("proxy/org.gnome.system.proxy.gschema.xml"),
                             dir / "org.gnome.system.proxy.gschema.xml");
  platform::Command command;
  command.program = "glib-compile-schemas";
  command.args = {dir.string()};
  auto ran = platform::run(command);
  // ASSERT macros return from the function they stand in, so this helper has to return void. The
  // result must be ok before its status can be read.
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->err;
}

TEST(ReadGnomeProxySettings, ReadsTheSchemaThroughGSettings) {
  ScopedTempDir dir;
  compile_schema(dir.path());
  const auto key_file = dir.path() / "settings.ini";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the settings are read. The blanks around web and *.corp are there to be trimmed, and
  // the missing https group leaves that host and port at their defaults.
  std::ofstream(key_file) << "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', ' *.corp ']\n"
                             "[system/proxy/http]\nhost=' web '\nport=3128\n";

  auto settings = read_gnome_proxy_settings_from(dir.path().string(), key_file.string());
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->mode, "manual");
  EXPECT_EQ(settings->http_host, "web");
  EXPECT_EQ(settings->http_port, 3128);
  EXPECT_EQ(settings->https_host, "");
  EXPECT_EQ(settings->https_port, 0);
  EXPECT_EQ(settings->ignore_hosts, (std::vector<std::string>{"localhost", "*.corp"}));

  // Nothing set: the schema's defaults, which ask for no proxy.
  auto defaults = read_gnome_proxy_settings_from(dir.path().string(), (dir.path() / "none.ini").string());
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->mode, "none");
  EXPECT_EQ(show(gnome_proxy_pairs(*defaults)), "");
}

// The first folder exists but holds no compiled schema, the second does not exist. Both must give
// an empty result, whereas g_settings_new would abort the whole process over a schema that is not
// installed.
TEST(ReadGnomeProxySettings, MissingSchemaGivesNothing) {
  ScopedTempDir dir;
  EXPECT_FALSE(read_gnome_proxy_settings_from(dir.path().string(), (dir.path() / "x.ini").string()));
  EXPECT_FALSE(read_gnome_proxy_settings_from((dir.path() / "absent").string(), "x.ini"));
}

}  // namespace
}  // namespace korvane::platform
