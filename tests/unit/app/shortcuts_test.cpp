/*
 * Checks how shortcut texts become key combinations, how those are written for the key grabber,
 * and what a press does. parse_shortcut yields modifier bits, a key number and an id;
 * accelerator_text turns them into the text that is bound. shortcuts_to_register decides which
 * combinations a start binds, and the last fixture registers them with a test shell and presses
 * them. The loader it passes is asked again on a press, so a changed setting takes effect without
 * registering anew.
 */
#include "app/shortcuts.hpp"

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

TEST(ParseShortcut, ReadsModifiersAndOneKey) {
  struct Row {
    const char* text;
    std::uint32_t modifiers;
    std::uint8_t key;
  };
  // Modifiers are single bits that are combined: ctrl 8 and alt 1 give 9, cmd 8192 and shift 512
  // give 8704. A repeated one changes nothing, so "alt+alt+n" stays at 1. Letters count up from a
  // = 19, which makes c 21 and n 32; digits count up from 0 = 5. Order, case and blanks around the
  // parts do not matter, and a key may stand alone.
  const Row rows[] = {
      {"ctrl+alt+c", 9, 21},
      {"Ctrl + Alt + C", 9, 21},
      {"c+alt+control", 9, 21},
      {"  alt+n  ", 1, 32},
      {"alt+alt+n", 1, 32},
      {"option+space", 1, 62},
      {"cmd+shift+5", 8704, 10},
      {"command+0", 8192, 5},
      {"super+9", 8192, 14},
      {"shift+a", 512, 19},
      {"ctrl+z", 8, 44},
      {"x", 0, 42},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto shortcut = parse_shortcut(row.text);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->modifiers, row.modifiers);
    EXPECT_EQ(shortcut->key, row.key);
    // The modifiers sit above the low 16 bits and the key, a single byte, below them, so two
    // combinations never share an id. For alt+n this is 32 + 1 * 65536 = 65568, the id of the
    // quick note shortcut.
    EXPECT_EQ(shortcut->id, row.key + row.modifiers * 65536u);
  }
  EXPECT_EQ(parse_shortcut("option+space"), kOverlayShortcut);
  EXPECT_EQ(kQuicknoteShortcut.id, 65568u);
  EXPECT_EQ(kOverlayShortcut.id, 65598u);
  EXPECT_EQ(kMeetingShortcut.id, 65574u);
}

TEST(ParseShortcut, RefusesWhatIsNoShortcut) {
  // Every part between plus signs has to be a known name, and exactly one of them a key. So an
  // empty part, a second key, even the same one twice, and blanks in place of plus signs are all
  // refused.
  for (const char* text : {"", "   ", "ctrl+alt", "ctrl+alt+cc", "ctrl+alt+c+d", "ctrl+alt+", "+c",
                           "ctrl++c", "hyper+c", "ctrl+alt+f5", "ctrl+alt+ä", "space+space",
                           "ctrl+alt+-", "ctrl alt c"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_shortcut(text));
  }
}

TEST(AcceleratorText, NamesModifiersAndKeyAsTheKeyGrabberReadsThem) {
  struct Row {
    const char* text;
    const char* accelerator;
  };
  // The modifiers come out in a fixed order whatever the text says: "cmd+shift+5" puts Shift
  // first.
  const Row rows[] = {
      {"alt+n", "<Alt>n"},
      {"alt+space", "<Alt>space"},
      {"ctrl+alt+c", "<Control><Alt>c"},
      {"cmd+shift+5", "<Shift><Super>5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(accelerator_text(*parse_shortcut(row.text)), row.accelerator);
  }
}

TEST(ShortcutsToRegister, TheContextChipComesFourthOnlyWhenSwitchedOn) {
  struct Row {
    const char* name;
    bool enabled;
    const char* chip_text;
    std::vector<std::string> accelerators;
  };
  const std::vector<std::string> fixed = {"<Alt>n", "<Alt>space", "<Alt>t"};
  const auto with = [&](const char* chip) {
    auto all = fixed;
    all.push_back(chip);
    return all;
  };
  // A text that does not parse does not drop the chip; it gets ctrl+alt+c instead. When switched
  // off, even a valid text is ignored.
  const Row rows[] = {
      {"switched off", false, "ctrl+shift+k", fixed},
      {"own combination", true, "ctrl+shift+k", with("<Shift><Control>k")},
      {"invalid text falls back", true, "hyper+k", with("<Control><Alt>c")},
      {"empty text falls back", true, "", with("<Control><Alt>c")},
      {"no key falls back", true, "ctrl+alt", with("<Control><Alt>c")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings::Settings s;
    s.context_chip_enabled = row.enabled;
    s.context_chip_shortcut = row.chip_text;
    std::vector<std::string> accelerators;
    for (const auto& shortcut : shortcuts_to_register(s)) accelerators.push_back(accelerator_text(shortcut));
    EXPECT_EQ(accelerators, row.accelerators);
  }
}

// Registration uses settings with the chip switched on, while the loader reports chip_enabled_.
// The two can differ, as when a setting changes after the start.
class GlobalShortcuts : public ::testing::Test {
 protected:
  SettingsLoader loader() {
    // Reads chip_enabled_ when it is called, not when it is made, so a test can change the flag
    // after registering.
    return [this] {
      settings::Settings s;
      s.context_chip_enabled = chip_enabled_;
      s.context_chip_shortcut = "ctrl+shift+k";
      return s;
    };
  }
  void register_all() {
    settings::Settings s;
    s.context_chip_enabled = true;
    s.context_chip_shortcut = "ctrl+shift+k";
    register_global_shortcuts(fx_.handle, s, loader());
  }

  testing::AppFixture fx_;
  bool chip_enabled_ = true;
};

TEST_F(GlobalShortcuts, EachFixedShortcutOpensItsWindow) {
  register_all();
  struct Row {
    const char* accelerator;
    const char* window;
  };
  for (const Row& row : {Row{"<Alt>n", "quicknote"}, Row{"<Alt>space", "overlay"}, Row{"<Alt>t", "meeting"}}) {
    SCOPED_TRACE(row.accelerator);
    ASSERT_TRUE(fx_.shell.press(row.accelerator));
    fx_.shell.run_posted();
    EXPECT_TRUE(fx_.shell.has_window(row.window));
  }
  // Three presses, three windows: no shortcut opened a second one.
  EXPECT_EQ(fx_.shell.windows.size(), 3u);
}

TEST_F(GlobalShortcuts, AReleaseDoesNothingAndAPressOpensOnce) {
  // Calls the handler directly to choose the key state. run_posted returns how much work was
  // waiting, so 0 means the release posted nothing.
  on_global_shortcut(fx_.handle, kQuicknoteShortcut, KeyState::Released, loader());
  EXPECT_EQ(fx_.shell.run_posted(), 0);
  on_global_shortcut(fx_.handle, kQuicknoteShortcut, KeyState::Pressed, loader());
  fx_.shell.run_posted();
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"build quicknote"}));
}

TEST_F(GlobalShortcuts, AShortcutHeldElsewhereLeavesTheOthersWorking) {
  fx_.shell.taken_shortcuts = {"<Alt>space"};
  register_all();
  std::vector<std::string> bound;
  for (const auto& [accelerator, handler] : fx_.shell.shortcuts) bound.push_back(accelerator);
  // Binding goes on after the one that fails, and the order of the rest is kept.
  EXPECT_EQ(bound, (std::vector<std::string>{"<Alt>n", "<Alt>t", "<Shift><Control>k"}));
  ASSERT_TRUE(fx_.shell.press("<Alt>t"));
  fx_.shell.run_posted();
  EXPECT_TRUE(fx_.shell.has_window("meeting"));
}

TEST_F(GlobalShortcuts, TheContextChipFollowsTheSettingAtEachPress) {
  register_all();
  // Drops the "bind" entries of the registration, so that only the effects of the presses are
  // left.
  fx_.shell.calls.clear();
  chip_enabled_ = false;
  ASSERT_TRUE(fx_.shell.press("<Shift><Control>k"));
  // The flag is back on right after the press, so the first press counts as switched off only if
  // the handler asks the loader before it returns.
  chip_enabled_ = true;
  ASSERT_TRUE(fx_.shell.press("<Shift><Control>k"));
  ASSERT_TRUE(testing::eventually([&] {
    fx_.shell.run_posted();
    return fx_.shell.has_window("context");
  }));
  // A single build for two presses: the one made while the chip was switched off left no trace.
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"build context"}));
}

}  // namespace
}  // namespace korvane::app
