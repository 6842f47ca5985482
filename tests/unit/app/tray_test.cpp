/*
 * Checks the tray in two layers. The TraySpec tests call tray_spec directly and compare the menu
 * description it returns for a language and two flags. The Tray tests install that menu in a fake
 * shell with build_tray, then feed it menu ids or icon events. Opening a window is posted work, so
 * those tests run the shell's queue with run_posted before they look at its windows, its call log
 * or its exit code.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

using platform::TrayIconEvent;

// Gives one string per entry, with "---" for a separator, so a single comparison covers wording,
// order and the separator's place.
std::vector<std::string> labels(const platform::TraySpec& spec) {
  std::vector<std::string> out;
  for (const auto& entry : spec.entries) out.push_back(entry.separator ? "---" : entry.label);
  return out;
}

// Does the same with the ids, which lets a test check the order without relying on translated
// text.
std::vector<std::string> ids(const platform::TraySpec& spec) {
  std::vector<std::string> out;
  for (const auto& entry : spec.entries) out.push_back(entry.separator ? "---" : entry.id);
  return out;
}

TEST(TraySpec, LabelsFollowTheUiLanguage) {
  struct Row {
    const char* language;
    std::vector<std::string> labels;
  };
  // The last row is a code with no translation: "xx" gives the same labels as "de".
  const Row rows[] = {
      {"de", {"Schnellnotiz (⌥N)", "Bildschirmausschnitt …", "Termin begleiten … (⌥T)", "Kontext-Chip (⌃⌥C)",
              "Fenster öffnen", "---", "Korvane beenden"}},
      {"en", {"Quick note (⌥N)", "Capture region …", "Meeting companion … (⌥T)", "Context chip (⌃⌥C)",
              "Open window", "---", "Quit Korvane"}},
      {"fr", {"Note rapide (⌥N)", "Capture d'écran …", "Assistant de réunion … (⌥T)",
              "Puce de contexte (⌃⌥C)", "Ouvrir la fenêtre", "---", "Quitter Korvane"}},
      {"it", {"Nota rapida (⌥N)", "Cattura schermo …", "Assistente riunione … (⌥T)", "Chip di contesto (⌃⌥C)",
              "Apri finestra", "---", "Esci da Korvane"}},
      {"es", {"Nota rápida (⌥N)", "Captura de pantalla …", "Asistente de reunión … (⌥T)",
              "Chip de contexto (⌃⌥C)", "Abrir ventana", "---", "Salir de Korvane"}},
      {"xx", {"Schnellnotiz (⌥N)", "Bildschirmausschnitt …", "Termin begleiten … (⌥T)", "Kontext-Chip (⌃⌥C)",
              "Fenster öffnen", "---", "Korvane beenden"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    // The second argument is on, so the context chip is among the seven entries of every row.
    EXPECT_EQ(labels(tray_spec(row.language, true, true)), row.labels);
  }
  // One character, the horizontal ellipsis, after a space.
  EXPECT_EQ(tray_spec("de", false, true).entries[1].label, "Bildschirmausschnitt \u2026");
}

// The second argument of tray_spec inserts the chip at index 3, which moves "open" from index 3 to
// 4 and leaves the others in order.
TEST(TraySpec, TheContextChipStandsFourthOnlyWhenSwitchedOn) {
  EXPECT_EQ(ids(tray_spec("de", false, true)),
            (std::vector<std::string>{"quicknote", "screenshot", "meeting", "open", "---", "quit"}));
  EXPECT_EQ(ids(tray_spec("de", true, true)),
            (std::vector<std::string>{"quicknote", "screenshot", "meeting", "context_chip", "open", "---",
                                      "quit"}));
}

TEST(TraySpec, IconSettings) {
  const auto spec = tray_spec("de", false, true);
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "Korvane");
  EXPECT_TRUE(spec.with_default_icon);
  EXPECT_FALSE(spec.menu_on_left_click);
  // The third argument alone decides with_default_icon; the language and the chip flag are the
  // same as above.
  EXPECT_FALSE(tray_spec("de", false, false).with_default_icon);
}

class Tray : public ::testing::Test {
 protected:
  testing::AppFixture fx_;
};

// build_tray reads the settings it is given at each call. A later change of language shows only
// after another build, which replaces the installed menu.
TEST_F(Tray, BuildingInstallsTheMenuForTheSettingsOfThatMoment) {
  settings::Settings s;
  s.context_chip_enabled = true;
  ASSERT_TRUE(build_tray(fx_.handle, s));
  ASSERT_TRUE(fx_.shell.tray);
  EXPECT_EQ(ids(*fx_.shell.tray)[3], "context_chip");
  EXPECT_TRUE(fx_.shell.tray->with_default_icon);
  EXPECT_EQ(fx_.shell.tray->entries.back().label, "Korvane beenden");  // "system" reads as German

  s.language = "fr";
  ASSERT_TRUE(build_tray(fx_.handle, s));
  EXPECT_EQ(fx_.shell.tray->entries.back().label, "Quitter Korvane");

  // The shell's failure text must come back unchanged as the error of the returned Status.
  fx_.shell.tray_failure = "no tray";
  const Status failed = build_tray(fx_.handle, s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no tray");
}

TEST_F(Tray, MenuItemsOpenTheirWindows) {
  ASSERT_TRUE(build_tray(fx_.handle, settings::Settings{}));
  struct Row {
    const char* id;
    const char* window;
  };
  for (const Row& row : {Row{"open", "main"}, Row{"meeting", "meeting"}, Row{"quicknote", "quicknote"}}) {
    SCOPED_TRACE(row.id);
    // The handler only posts the opening, so run_posted has to follow before the window can be
    // found.
    fx_.shell.tray_menu_handler(row.id);
    fx_.shell.run_posted();
    EXPECT_TRUE(fx_.shell.has_window(row.window));
  }
  fx_.shell.tray_menu_handler("context_chip");
  // One run of the queue may come too early for the context window, so the queue is run again
  // until the window appears or the wait ends.
  ASSERT_TRUE(testing::eventually([&] {
    fx_.shell.run_posted();
    return fx_.shell.has_window("context");
  }));
  EXPECT_FALSE(fx_.shell.exit_code);
}

TEST_F(Tray, QuitEndsWithCodeZeroAndUnknownIdsDoNothing) {
  ASSERT_TRUE(build_tray(fx_.handle, settings::Settings{}));
  // Ids are matched exactly: a capital letter, a trailing blank or an empty id is enough to be
  // ignored.
  for (const char* id : {"Open", "open ", "", "separator"}) fx_.shell.tray_menu_handler(id);
  // Zero tasks run means that the unknown ids were dropped before anything was posted.
  EXPECT_EQ(fx_.shell.run_posted(), 0);
  EXPECT_FALSE(fx_.shell.exit_code);
  fx_.shell.tray_menu_handler("quit");
  // The exit code is already set without another run_posted, so quitting does not wait for the
  // queue.
  EXPECT_EQ(fx_.shell.exit_code, 0);
}

TEST_F(Tray, OnlyAReleasedLeftClickOnTheIconBringsTheMainWindow) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  // Each of these differs in just one field from the accepted event {Click, Left, true}, so a
  // failure points at the field that was not checked.
  const TrayIconEvent ignored[] = {
      {Kind::Click, Button::Left, false},     {Kind::Click, Button::Right, true},
      {Kind::Click, Button::Middle, true},    {Kind::DoubleClick, Button::Left, true},
      {Kind::Enter, Button::Left, true},      {Kind::Move, Button::Left, true},
      {Kind::Leave, Button::Left, true},
  };
  for (const auto& event : ignored) on_tray_icon_event(fx_.handle, event);
  EXPECT_EQ(fx_.shell.run_posted(), 0);
  on_tray_icon_event(fx_.handle, {Kind::Click, Button::Left, true});
  fx_.shell.run_posted();
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"build main", "focus main"}));
}

}  // namespace
}  // namespace korvane::app
