/*
 * Checks the menu bar in two steps: app_menu as plain data against a table of titles and actions,
 * then build_app_menu through the fake shell, once succeeding and once with a planned failure
 * text.
 */
#include "app/app_menu.hpp"

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace korvane::app {
namespace {

using platform::MenuAction;

TEST(AppMenu, ThreeSubmenusOfPredefinedItemsWithSeparatorsInPlace) {
  const auto config = config::create_generated_context().value();
  const platform::AppMenu menu = app_menu(config);

  struct Expected {
    std::string title;
    std::vector<MenuAction> actions;
  };
  const Expected expected[] = {
      {"Korvane", {MenuAction::About, MenuAction::Separator, MenuAction::Quit}},
      {"Bearbeiten",
       {MenuAction::Undo, MenuAction::Redo, MenuAction::Separator, MenuAction::Cut, MenuAction::Copy,
        MenuAction::Paste, MenuAction::SelectAll}},
      {"Fenster",
       {MenuAction::Minimize, MenuAction::Maximize, MenuAction::Separator, MenuAction::CloseWindow}},
  };
  // An assertion that ends the test, because the loop below indexes three submenus and would read
  // past a shorter list.
  ASSERT_EQ(menu.submenus.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(menu.submenus[i].title, expected[i].title);
    // Gathering the actions into one list lets a single comparison cover their number, their order
    // and the places of the separators.
    std::vector<MenuAction> actions;
    for (const auto& entry : menu.submenus[i].entries) {
      actions.push_back(entry.action);
      // Only About has a text of ours; the others keep the platform's.
      EXPECT_EQ(entry.text.empty(), entry.action != MenuAction::About);
    }
    EXPECT_EQ(actions, expected[i].actions);
  }
  EXPECT_EQ(menu.submenus[0].entries[0].text, "Über Korvane");
  EXPECT_EQ(menu.about.name, "Korvane");
  // Compared with the config and not with a literal, so a new version number needs no change here.
  EXPECT_EQ(menu.about.version, config.version_text);
}

TEST(AppMenu, AFailureOfTheMenuServiceIsReturned) {
  testing::AppFixture fx;
  // Shows first that the same handle can install a menu, so the failure further down comes from
  // the text set in between.
  ASSERT_TRUE(build_app_menu(fx.handle));
  EXPECT_TRUE(fx.shell.app_menu);
  fx.shell.app_menu_failure = "no menu bar";
  const Status failed = build_app_menu(fx.handle);
  // Ends the test if the status is a success, since the next line reads its error.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no menu bar");
}

}  // namespace
}  // namespace korvane::app
