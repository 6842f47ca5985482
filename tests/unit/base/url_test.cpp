#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvane {
namespace {

struct Row {
  const char* name;
  std::string input;
  std::optional<std::string> expected;  // none: not a URL
};

void check(const Row& row) {
  SCOPED_TRACE(row.name);
  EXPECT_EQ(normalize_url(row.input), row.expected);
}

TEST(NormalizeUrl, LinksOfTheProgramsSchemeComeOutInTheirStandardForm) {
  const Row rows[] = {
      {"plain", "korvane://ask?q=Hallo+Welt", "korvane://ask?q=Hallo+Welt"},
      {"scheme upper case", "KORVANE://ask?q=x", "korvane://ask?q=x"},
      {"host keeps its case", "korvane://Ask?q=x", "korvane://Ask?q=x"},
      {"trailing slash kept", "korvane://ask/?q=x%20y", "korvane://ask/?q=x%20y"},
      {"space in the query", "korvane://ask?q=two words", "korvane://ask?q=two%20words"},
      {"quote and angle brackets", "korvane://ask?q=\"<b>\"", "korvane://ask?q=%22%3Cb%3E%22"},
      {"apostrophe stays in a non-special query", "korvane://ask?q=it's", "korvane://ask?q=it's"},
      {"non-ASCII encoded byte by byte", "korvane://ask?q=Grüße", "korvane://ask?q=Gr%C3%BC%C3%9Fe"},
      {"percent escapes untouched", "korvane://ask?q=%zz%4", "korvane://ask?q=%zz%4"},
      {"fragment after the query", "korvane://ask?q=a#b c", "korvane://ask?q=a#b%20c"},
      {"ends trimmed", " \t korvane://ask?q=x \n", "korvane://ask?q=x"},
      {"tab and line breaks inside removed", "korvane://as\tk?q=a\r\nb", "korvane://ask?q=ab"},
      {"empty host", "korvane://", "korvane://"},
      {"empty host with path", "korvane:///?q=x", "korvane:///?q=x"},
      {"dot segments resolved", "korvane://ask/a/../b/./c", "korvane://ask/b/c"},
      {"encoded dot segments resolved", "korvane://ask/x/%2E%2e/y", "korvane://ask/y"},
      {"path characters encoded", "korvane://ask/a b{c}", "korvane://ask/a%20b%7Bc%7D"},
      {"user info kept and encoded", "korvane://us er:pa@ss@ask?q=x", "korvane://us%20er:pa%40ss@ask?q=x"},
      {"port kept", "korvane://ask:8080/?q=x", "korvane://ask:8080/?q=x"},
      {"empty port dropped", "korvane://ask:/?q=x", "korvane://ask/?q=x"},
      {"IPv6 host compressed", "korvane://[0:0:0:0:0:0:0:1]/", "korvane://[::1]/"},
      {"no slashes: opaque path", "korvane:ask?q=x", "korvane:ask?q=x"},
      {"opaque path space before query", "korvane:a b ?q", "korvane:a b%20?q"},
  };
  for (const auto& row : rows) check(row);
}

TEST(NormalizeUrl, HostileAndBrokenTextIsNoUrl) {
  const Row rows[] = {
      {"empty", "", std::nullopt},
      {"blank", "   ", std::nullopt},
      {"no scheme", "ask?q=x", std::nullopt},
      {"scheme starts with a digit", "1korvane://ask", std::nullopt},
      {"scheme with a space", "kor vane://ask", std::nullopt},
      {"relative path", "/tmp/note.txt", std::nullopt},
      {"forbidden character in the host", "korvane://as<k?q=x", std::nullopt},
      {"caret in the host", "korvane://a^b/", std::nullopt},
      {"at sign with nothing after it", "korvane://user@", std::nullopt},
      {"port with letters", "korvane://ask:80a/", std::nullopt},
      {"port out of range", "korvane://ask:65536/", std::nullopt},
      {"unclosed IPv6", "korvane://[::1/", std::nullopt},
      {"bad IPv6", "korvane://[1:2:3]/", std::nullopt},
      {"two compressions", "korvane://[1::2::3]/", std::nullopt},
      {"special scheme without a host", "http://", std::nullopt},
      {"special host with a percent sign", "http://a%25b/", std::nullopt},
      {"special host out of IPv4 range", "http://256.0.0.1/", std::nullopt},
      {"special host with non-ASCII", "http://bücher.example/", std::nullopt},
  };
  for (const auto& row : rows) check(row);
}

TEST(NormalizeUrl, SpecialSchemesGetTheirHostsAndPortsCanonical) {
  const Row rows[] = {
      {"host lower-cased, default port dropped", "HTTPS://Example.COM:443/a", "https://example.com/a"},
      {"other port kept", "http://example.com:8080", "http://example.com:8080/"},
      {"extra slashes skipped", "http:///x", "http://x/"},
      {"backslash as slash", "http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"IPv4 short forms", "http://127.1/", "http://127.0.0.1/"},
      {"IPv4 hex and octal", "http://0x7f.0.0.010/", "http://127.0.0.8/"},
      {"percent-encoded host decoded", "http://%65xample.com/", "http://example.com/"},
      {"apostrophe encoded in a special query", "http://e.com/?q=it's", "http://e.com/?q=it%27s"},
      {"file URL", "file:///tmp/a%20b/../c", "file:///tmp/c"},
      {"file URL with localhost", "file://localhost/etc/hosts", "file:///etc/hosts"},
      {"file URL with a drive letter", "file:///C|/x/../y", "file:///C:/y"},
  };
  for (const auto& row : rows) check(row);
}

TEST(NormalizeUrl, InvalidUtf8IsReadAsReplacementCharacters) {
  EXPECT_EQ(normalize_url("korvane://ask?q=a\xFF"), "korvane://ask?q=a%EF%BF%BD");
}

}  // namespace
}  // namespace korvane
