/*
 * Turns shortcut text into a modifier set and a key, writes that back as accelerator text for the
 * key grabber, and sends a pressed combination to the window it opens. At registration the
 * settings yield a list of shortcuts, and each one is bound with a callback that leads into the
 * shared press handler. That handler compares shortcuts by value, so both sides must build them
 * through the same id formula.
 */
#include "app/shortcuts.hpp"

#include "app/windows.hpp"
#include "base/utf8.hpp"

namespace korvane::app {

// "cmd+shift+5" gives modifiers 8192 | 512 = 8704 and key 5 + 5 = 10, so the id is 10 + 8704 ×
// 65536 = 570425354.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  const std::string trimmed = utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::uint32_t modifiers = 0;
  std::optional<std::uint8_t> key;
  std::string_view rest = trimmed;
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string piece = utf8::to_lower(utf8::trim(rest.substr(0, plus)));
    // An empty piece rejects the whole text, which covers "ctrl++c" as well as a trailing plus:
    // "ctrl+" leaves an empty rest for one more round.
    if (piece.empty()) return std::nullopt;
    std::optional<std::uint8_t> piece_key;
    if (piece == "alt" || piece == "option") {
      modifiers |= kModAlt;
    } else if (piece == "ctrl" || piece == "control") {
      modifiers |= kModControl;
    } else if (piece == "shift") {
      modifiers |= kModShift;
    } else if (piece == "cmd" || piece == "command" || piece == "super") {
      modifiers |= kModSuper;
    } else if (piece == "space") {
      piece_key = kKeySpace;
    } else if (piece.size() == 1 && piece[0] >= '0' && piece[0] <= '9') {
      piece_key = static_cast<std::uint8_t>(kKeyDigit0 + (piece[0] - '0'));
    } else if (piece.size() == 1 && piece[0] >= 'a' && piece[0] <= 'z') {
      piece_key = static_cast<std::uint8_t>(kKeyA + (piece[0] - 'a'));
    } else {
      return std::nullopt;
    }
    if (piece_key) {
      if (key) return std::nullopt;  // a second key
      key = piece_key;
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // Modifiers alone, such as "ctrl+alt", are no shortcut.
  if (!key) return std::nullopt;
  return make_shortcut(modifiers, *key);
}

std::string accelerator_text(const Shortcut& shortcut) {
  std::string out;
  // The order here is fixed, so "alt+ctrl+c" and "ctrl+alt+c" give the same text.
  if (shortcut.modifiers & kModShift) out += "<Shift>";
  if (shortcut.modifiers & kModControl) out += "<Control>";
  if (shortcut.modifiers & kModAlt) out += "<Alt>";
  if (shortcut.modifiers & kModSuper) out += "<Super>";
  if (shortcut.key == kKeySpace) {
    out += "space";
  } else if (shortcut.key >= kKeyA && shortcut.key < kKeyA + 26) {
    out += static_cast<char>('a' + (shortcut.key - kKeyA));
  } else if (shortcut.key >= kKeyDigit0 && shortcut.key < kKeyDigit0 + 10) {
    out += static_cast<char>('0' + (shortcut.key - kKeyDigit0));
  }
  return out;
}

std::vector<Shortcut> shortcuts_to_register(const settings::Settings& settings) {
  std::vector<Shortcut> out = {kQuicknoteShortcut, kOverlayShortcut, kMeetingShortcut};
  if (settings.context_chip_enabled) {
    auto chip = parse_shortcut(settings.context_chip_shortcut);
    // The default text always parses, which makes the dereference below valid.
    if (!chip) chip = parse_shortcut(kDefaultContextChipShortcut);
    out.push_back(*chip);
  }
  return out;
}

void register_global_shortcuts(core::AppHandle app, const settings::Settings& settings,
                               SettingsLoader load) {
  for (const Shortcut& shortcut : shortcuts_to_register(settings)) {
    // A combination another program holds is left to it; the others still work.
    (void)app.shell.bind_global_shortcut(accelerator_text(shortcut), [app, shortcut, load] {
      on_global_shortcut(app, shortcut, KeyState::Pressed, load);
    });
  }
}

void on_global_shortcut(core::AppHandle app, const Shortcut& shortcut, KeyState state,
                        const SettingsLoader& load) {
  if (state != KeyState::Pressed) return;
  if (shortcut == kQuicknoteShortcut) return show_quicknote_window(app);
  if (shortcut == kMeetingShortcut) return open_meeting_window(app);
  if (shortcut == kOverlayShortcut) return show_overlay_window(app);
  // The binding stays in place after the chip is switched off, so the setting is checked at each
  // press.
  if (load().context_chip_enabled) open_context_window(app);
}

}  // namespace korvane::app
