#pragma once
/// The system-wide key combinations: Alt+N opens the quick note, Alt+Space the question overlay,
/// Alt+T the meeting window, and an optional user-defined combination (setting
/// `context_chip_shortcut`, when `context_chip_enabled`) the context chip.
///
/// A shortcut is a modifier set and a key with an id of key + modifiers × 65536; the key codes are
/// positions in the W3C UI Events table of KeyboardEvent code values (Digit0 5, KeyA 19, Space 62),
/// so ids stay the same wherever they are computed. Registration happens once, at set-up; the
/// handler runs on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle.hpp"
#include "settings/settings.hpp"

namespace korvane::app {

inline constexpr std::uint32_t kModAlt = 1;
inline constexpr std::uint32_t kModControl = 8;
inline constexpr std::uint32_t kModShift = 512;
inline constexpr std::uint32_t kModSuper = 8192;

inline constexpr std::uint8_t kKeyDigit0 = 5;
inline constexpr std::uint8_t kKeyA = 19;
inline constexpr std::uint8_t kKeySpace = 62;

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::uint8_t key = 0;
  std::uint32_t id = 0;
  bool operator==(const Shortcut&) const = default;
};

constexpr Shortcut make_shortcut(std::uint32_t modifiers, std::uint8_t key) {
  return {modifiers, key, key + modifiers * 65536u};
}

inline constexpr Shortcut kQuicknoteShortcut = make_shortcut(kModAlt, kKeyA + ('n' - 'a'));
inline constexpr Shortcut kOverlayShortcut = make_shortcut(kModAlt, kKeySpace);
inline constexpr Shortcut kMeetingShortcut = make_shortcut(kModAlt, kKeyA + ('t' - 'a'));
inline constexpr std::string_view kDefaultContextChipShortcut = "ctrl+alt+c";

/// Reads "ctrl+alt+c", "Option + Space", "cmd+shift+5": pieces split at "+", trimmed and
/// lower-cased; modifiers alt/option, ctrl/control, shift, cmd/command/super in any place and
/// any number; exactly one key (a letter, a digit or "space"). None for anything else.
std::optional<Shortcut> parse_shortcut(std::string_view text);

/// The accelerator text the desktop's key grabber reads: "<Control><Alt>c", "<Alt>space".
std::string accelerator_text(const Shortcut& shortcut);

/// What set-up registers, in order: the three fixed shortcuts, then the context chip's when it
/// is switched on (its text, or "ctrl+alt+c" when that text is not a shortcut).
std::vector<Shortcut> shortcuts_to_register(const settings::Settings& settings);

/// Loads the settings afresh; the program's is `settings::load_settings`.
using SettingsLoader = std::function<settings::Settings()>;

/// Registers `shortcuts_to_register` for `settings`, each with `on_global_shortcut` (which reads
/// the settings through `load`); a combination that cannot be grabbed (another program holds
/// it) is skipped. Main thread.
void register_global_shortcuts(core::AppHandle app, const settings::Settings& settings,
                               SettingsLoader load);

enum class KeyState { Pressed, Released };

/// The one handler of every registered shortcut. A release does nothing. Any shortcut other than
/// the three fixed ones starts the context-chip flow, when `context_chip_enabled` (read afresh
/// through `load`) allows it.
void on_global_shortcut(core::AppHandle app, const Shortcut& shortcut, KeyState state,
                        const SettingsLoader& load);

}  // namespace korvane::app
