/*
 * Builds the program's fixed configuration and provides the version parsing and ordering that go
 * with it. create_generated_context fills in the constants, then checks the version text and each
 * updater endpoint, and returns an error instead of a partly valid configuration. The parser and
 * the comparison share the identifier rules: compare_semver relies on numeric pre-release
 * identifiers having no leading zeros, which parse_semver enforces.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvane::config {
namespace {

#ifndef KORVANE_UPDATER_ENDPOINT
// Used only when the build defines no endpoint of its own; either value must pass the check in
// create_generated_context.
#define KORVANE_UPDATER_ENDPOINT "https://download.korvane.de/latest.json"
#endif

// The Base64 form of the updater's minisign public key file, a build setting (CMakeLists.txt).
// Its secret half never enters the repository; update packages are signed with it outside.
constexpr std::string_view kUpdaterPubkey = KORVANE_UPDATER_PUBKEY;

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts "0" but not "01" or an empty text. A number beyond 64 bits, such as
// 18446744073709551616, makes from_chars report an error and is refused rather than wrapped.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones may have to be free of leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, doubled or trailing dot: after "rc." the search starts at the end of the
    // text and the part is empty.
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
      if (!ok) return false;
    }
    // "rc.01" is refused when the flag is set, while "0a" passes because it is not all digits.
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The parts are views into the given text, which must outlive them. A text without a dot gives one
// part.
std::vector<std::string_view> split_identifiers(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A round badge in the accent colour on a transparent ground, softened at the rim.
Icon make_default_icon() {
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Distances run from the pixel's centre, hence the 0.5, to the middle of the 32-pixel square
      // at 16.
      const double dx = x + 0.5 - 16.0;
      const double dy = y + 0.5 - 16.0;
      // Full coverage up to a distance of 14, none from 15 on, and a linear fall between them. The
      // pixel at x 1, y 16 lies about 14.51 away, so its coverage is 0.49 and its alpha 125.
      const double coverage = std::clamp(15.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      std::uint8_t* pixel = &icon.rgba[(y * 32 + x) * 4];
      // The colour is the same in each pixel, even the clear ones; only alpha carries the shape,
      // so the values are not premultiplied.
      pixel[0] = 0x25;
      pixel[1] = 0x63;
      pixel[2] = 0xEB;
      pixel[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return icon;
}

}  // namespace

std::string_view built_in_version_text() { return KORVANE_VERSION_TEXT; }

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return fail("invalid semantic version \"" + std::string(text) + "\""); };
  SemVer version;
  std::string_view rest = text;
  // The build part has to be cut off first because it may contain hyphens: in "1.2.3+a-b" the
  // hyphen starts no pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return bad();
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.0.0-rc-1" has the pre-release "rc-1". A hyphen with
  // nothing after it is refused.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return bad();
    rest = rest.substr(0, dash);
  }
  const auto dot1 = rest.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return bad();
  if (!parse_number(rest.substr(0, dot1), version.major) ||
      !parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), version.minor) ||
      !parse_number(rest.substr(dot2 + 1), version.patch)) {
    return bad();
  }
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers, two releases are equal even if their build parts differ, and a release
  // ranks above a pre-release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const auto left = split_identifiers(a.pre_release);
  const auto right = split_identifiers(b.pre_release);
  const auto count = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = left[i];
    const auto y = right[i];
    const bool x_num = is_digits(x), y_num = is_digits(y);
    // Comparing length and then text orders numbers of any size without converting them: "2" comes
    // before "10" because it is shorter.
    if (x_num && y_num) {
      // Free of leading zeros, so the longer number is the larger one.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (x_num != y_num) {
      return x_num ? -1 : 1;
    } else if (x != y) {
      // Plain byte order, so upper case sorts before lower case: "Beta" comes before "alpha".
      return x < y ? -1 : 1;
    }
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

Result<AppConfig> create_generated_context(std::string_view version_text) {
  AppConfig config;
  config.product_name = "Korvane";
  config.version_text = std::string(version_text);
  config.identifier = "de.talvik.korvane";
  config.main_window = platform::WindowSpec{
      .label = "main",
      .page = "index.html",
      .title = config.product_name,
      .width = 960,
      .height = 820,
      .min_width = 640,
      .min_height = 560,
      .menu_bar = true,
  };
  config.deep_link_schemes = {"korvane"};
  config.updater_endpoints = {KORVANE_UPDATER_ENDPOINT};
  config.updater_pubkey = std::string(kUpdaterPubkey);

  auto version = parse_semver(version_text);
  if (!version) return fail(version.error());
  config.version = *version;
  config.package_name = "korvane";
  config.package_description = "Korvane - Dateien als Notizen ins Gbrain pushen";

  for (const auto& endpoint : config.updater_endpoints) {
    const std::string_view suffix = "/latest.json";
    // The length test comes before the subtraction in compare, which would wrap for a short text.
    // Prefix and suffix take 8 and 12 characters, so more than 20 are needed and at least one
    // stands between them.
    if (endpoint.rfind("https://", 0) != 0 || endpoint.size() <= suffix.size() + 8 ||
        endpoint.compare(endpoint.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return fail("updater endpoint must be an https address ending in /latest.json");
    }
  }

  config.permissions = default_permission_set();
  config.default_icon = make_default_icon();
  return config;
}

}  // namespace korvane::config
