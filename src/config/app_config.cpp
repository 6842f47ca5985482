#include "config/app_config.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvane::config {
namespace {

#ifndef KORVANE_UPDATER_ENDPOINT
#define KORVANE_UPDATER_ENDPOINT "https://download.korvane.de/latest.json"
#endif

// The Base64 form of the updater's minisign public key file. Its secret half never enters the
// repository; update packages are signed with it outside.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0Q3MEVDMUQ4M0UzNjI3OApSV1I0WXVPREhleHdQ"
    "Y0Y2TTFqWloyeTRDYU5lcmxlWWMvcERDYUE3RTVmZ1pjM0l1OXZuZkxqLwo=";

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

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
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
      if (!ok) return false;
    }
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  std::string copy(text);
  gsize length = 0;
  guchar* bytes = g_base64_decode(copy.c_str(), &length);
  std::vector<std::uint8_t> out(bytes, bytes + length);
  g_free(bytes);
  return out;
}

bool is_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || (c == '=' && i + 2 >= text.size());
    if (!ok) return false;
  }
  return true;
}

// A round badge in the accent colour on a transparent ground, softened at the rim.
Icon make_default_icon() {
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double dx = x + 0.5 - 16.0;
      const double dy = y + 0.5 - 16.0;
      const double coverage = std::clamp(15.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      std::uint8_t* pixel = &icon.rgba[(y * 32 + x) * 4];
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
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return bad();
    rest = rest.substr(0, plus);
  }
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

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_file) {
  const auto bad = [] { return fail("invalid minisign public key"); };
  if (!is_base64(base64_file)) return bad();
  const auto file_bytes = base64_decode(base64_file);
  const std::string file(file_bytes.begin(), file_bytes.end());
  const auto newline = file.find('\n');
  if (newline == std::string::npos || file.rfind("untrusted comment:", 0) != 0) return bad();
  std::string key_line = file.substr(newline + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) {
    key_line.pop_back();
  }
  if (!is_base64(key_line)) return bad();
  // "Ed", the 8-byte key id (little-endian), the 32-byte Ed25519 key.
  const auto key = base64_decode(key_line);
  if (key.size() != 42 || key[0] != 'E' || key[1] != 'd') return bad();
  MinisignPublicKey out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 9; i >= 2; --i) {
    out.key_id += kHex[key[i] >> 4];
    out.key_id += kHex[key[i] & 0xF];
  }
  out.ed25519_key.assign(key.begin() + 10, key.end());
  return out;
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
    if (endpoint.rfind("https://", 0) != 0 || endpoint.size() <= suffix.size() + 8 ||
        endpoint.compare(endpoint.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return fail("updater endpoint must be an https address ending in /latest.json");
    }
  }
  if (auto key = decode_minisign_public_key(config.updater_pubkey); !key) return fail(key.error());

  config.permissions = default_permission_set();
  config.default_icon = make_default_icon();
  return config;
}

}  // namespace korvane::config
