/*
 * Turns one absolute URL into its normal form in three steps: clean the input, run it through a
 * character state machine, then join the collected components again. The parser fills a record as
 * it goes and hands host text to separate readers for bracketed IPv6 addresses, opaque hosts,
 * domains and IPv4 addresses. Percent-encoding happens while components are stored, so the
 * serializer only adds separators. A failure at any step comes back as nullopt, with no partial
 * result. The functions share only constant tables; all other state is local to a call.
 */
#include "base/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace korvane {
namespace {

// Negative, so it equals no byte value; this is why the parsers hold a character as int.
constexpr int kEof = -1;

// Which characters a component percent-encodes. Every byte outside printable ASCII is in all of
// them, so the parser can work on UTF-8 bytes: a non-ASCII character is encoded byte by byte.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets nest: Userinfo includes Path, and both Path and SpecialQuery include Query, so adding a
// character to Query widens all of them. '%' is in none of them, so an escape already in the
// input, such as "%20", stays and does not become "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void encode_into(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for characters is_hex accepts. Bit 0x20 folds a letter to lower case: 'B' (0x42) becomes
// 0x62, and minus 0x61 plus 10 gives 11.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// An entry here changes more than the default port: a backslash then counts as a slash, the host
// is read as a domain or IP address, and the query also encodes the single quote.
struct Special {
  std::string_view scheme;
  int default_port;  // -1: none
};
constexpr Special kSpecial[] = {{"ftp", 21}, {"file", -1}, {"http", 80},
                                {"https", 443}, {"ws", 80}, {"wss", 443}};

const Special* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.scheme == scheme) return &s;
  }
  return nullptr;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Escaped dots count as dots, so "/a/%2e%2E/b" ends up as "/b".
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Returns at least one part, even for empty input, so callers may use back() unchecked. Empty
// parts are kept: "1." gives "1" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values above 2^32 are
// kept at 2^32 + 1, which is out of range wherever it is used.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" has no digits left here and counts as 0, while "08" fails because 8 is no octal
  // digit.
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  for (char ch : s) {
    const int c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Capping at each step keeps a long digit string from wrapping around 64 bits to a value that
    // looks in range.
    value = std::min(kCap, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

// Decides whether a domain has to be an IPv4 address, by its last part after dropping one trailing
// dot. Plain digits count even when they form no valid number: "a.09" returns true here, then
// fails in parse_ipv4, so the host is refused and not kept as a name.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // Room for the last part: 256 with four parts, 65536 with three, 2^24 with two, 2^32 with one.
  // This also rules out the capped value, so the sum below fits in 32 bits.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Reads the text between the brackets. Pieces are written from the left, with "::" taking a single
// zero slot and compress holding the index after it; the end of the function then moves the later
// pieces to the right.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    // A single ':' is consumed together with the piece before it, so a colon met here is the
    // second of a "::", which may occur only once.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal start a dotted IPv4 tail, so go back and read them as
      // decimal. The tail fills two pieces, so it can start at piece 6 at the latest.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Move the pieces after "::" to the end, last one first; the zeros they change places with
    // form the gap. For "1::2" compress is 2 and piece is 3, so one swap exchanges slots 2 and 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return pieces;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    unsigned v = pieces[i];
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  return out;
}

std::string percent_decode_bytes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool escape = s[i] == '%' && i + 2 < s.size();
    if (escape && is_hex(static_cast<unsigned char>(s[i + 1])) &&
        is_hex(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(s[i + 2])));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Brackets mean IPv6 for any scheme. Otherwise a scheme outside kSpecial gets an opaque host,
// which keeps its case and may be empty, and a special one gets a lower-cased domain or an IPv4
// address. Nullopt means refused; an empty string is a valid host.
std::optional<std::string> parse_host(const std::string& input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto pieces = parse_ipv6(std::string_view(input).substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    return "[" + serialize_ipv6(*pieces) + "]";
  }
  if (!special) {
    std::string out;
    for (unsigned char c : input) {
      if (forbidden_host(c)) return std::nullopt;
      encode_into(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Decoding comes before the checks, so an escaped character is judged by what it stands for:
  // "ex%41mple.com" becomes "example.com", and "a%2Fb" is refused for its slash.
  std::string domain = percent_decode_bytes(input);
  for (char& ch : domain) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::nullopt;  // would need IDNA
    if (forbidden_domain(c)) return std::nullopt;
    ch = lower(c);
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Components are stored already encoded and without their separators. For host, query and
// fragment, none differs from empty: "a:b?" keeps its '?', and an empty host still prints "//".
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized
  std::optional<unsigned> port;
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
  Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// Each round gives one character, or kEof, to the current state. A state that meets a character
// belonging to the next one steps p back, so the loop reads it again there. buffer holds the piece
// being collected and must be empty when a state hands over; the one exception is a drive letter
// leaving FileHost.
std::optional<Url> parse(const std::string& in) {
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const Special* special = nullptr;
  const std::size_t n = in.size();
  const auto next_is = [&](std::size_t p, char a, char b = '\0') {
    return p + 1 < n && (in[p + 1] == a || (b != '\0' && in[p + 1] == b));
  };

  for (std::size_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    const bool ends_authority =
        c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    switch (state) {
      case State::SchemeStart:
        if (!is_alpha(c)) return std::nullopt;
        buffer += lower(c);
        state = State::Scheme;
        break;
      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = std::exchange(buffer, {});
          special = special_scheme(url.scheme);
          // Tested before the other special schemes because file is in kSpecial too, but needs its
          // own states for an empty host and drive letters.
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (next_is(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;  // no scheme, and there is no base to resolve against
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && next_is(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // Another '@' shows that the previous one belonged to the credentials, so it is put back
          // encoded: "a@b@host" gives the user name "a%40b" and the host "host".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The text since the last '@' is host and port. Step back by its length plus one, as the
          // loop adds one, so that Host starts at its first character.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Host:
        // Inside brackets a ':' is part of an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special != nullptr);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (ends_authority) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special != nullptr);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_authority) {
          if (!buffer.empty()) {
            unsigned long value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<unsigned long>(d - '0');
              if (value > 65535) return std::nullopt;
            }
            if (special && special->default_port == static_cast<int>(value)) {
              url.port.reset();
            } else {
              url.port = static_cast<unsigned>(value);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the letter stays in the buffer and becomes the first segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return std::nullopt;
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::PathStart:
        if (special) {
          state = State::Path;
          // A special URL gets a path even when none was written: at the end of the input, Path
          // reads kEof again and stores one empty segment, which prints as "/".
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // With no slash after it, a dot segment is the last one; the empty segment keeps the
            // trailing slash, so "/a/b/.." becomes "/a/".
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // Turns a first segment "C|" into "C:", the form shorten_path recognizes.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          encode_into(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;
      }
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ') {
          // Only a space directly before '?' or '#' is encoded: "x:a b ?q" gets the path "a b%20".
          url.opaque_path += next_is(p, '?', '#') ? "%20" : " ";
        } else if (c != kEof) {
          encode_into(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;
      case State::Query:
        if (c == '#' || c == kEof) {
          const EncodeSet set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (unsigned char b : buffer) encode_into(*url.query, b, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Fragment:
        if (c != kEof) encode_into(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // Tested after the switch so that kEof passes through the states as well. A state that stepped
    // back at the end has p below n again, so the loop goes on and the next state sees kEof too.
    if (p >= n) break;
  }
  return url;
}

std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  if (url.opaque) {
    out += url.opaque_path;
  } else {
    // A path that starts with an empty segment and has no host would read as an authority.
    if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    for (const auto& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view input) {
  const std::string text = utf8::decode_lossy(input);
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  // Tabs and line breaks go before parsing, so the states need not handle them and one inside a
  // name does not split it.
  std::string cleaned;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') cleaned += text[i];
  }
  auto url = parse(cleaned);
  if (!url) return std::nullopt;
  return serialize(*url);
}

}  // namespace korvane
