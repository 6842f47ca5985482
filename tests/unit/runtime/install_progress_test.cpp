/*
 * Sends install progress through a fake shell and checks name, text and order of the recorded
 * events, then passes the same kind of record through an event batch whose sink keeps the flushed
 * text.
 */
#include "runtime/install_progress.hpp"

#include <gtest/gtest.h>

#include "platform/event_batch.hpp"
#include "support/fake_shell.hpp"

namespace korvane::runtime {
namespace {

// The page gets the record's keys in its declared order, whatever event carries it.
TEST(InstallProgress, ThePayloadKeepsPhasePctNoteInThatOrder) {
  korvane::testing::FakeShell shell;
  emit_install_progress(shell, "bun", 100, "");
  send_install_progress(shell, "local-search-progress", {"embed", 7, "Modell \"m\" wird geladen"});
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0].name, "install-local-brain-progress");
  // An empty note is still sent as "" and not left out of the record.
  EXPECT_EQ(shell.events[0].text, R"({"phase":"bun","pct":100,"note":""})");
  EXPECT_EQ(shell.events[1].name, "local-search-progress");
  EXPECT_EQ(shell.events[1].text, R"({"phase":"embed","pct":7,"note":"Modell \"m\" wird geladen"})");
  // Read as JSON, pct is the number 7 and not a string.
  EXPECT_EQ(shell.events[1].payload["pct"], 7);

  // The window's batch carries the same text.
  std::string sent;
  platform::EventBatches batches([&](const std::string&, std::string events) { sent = std::move(events); });
  batches.add("main", "install-local-brain-progress",
              serialized_sorted_json(dump_compact(InstallProgress{"gbrain", 0, "x"}.to_json())));
  // The sink gets its text on this call, so `sent` must be read after it.
  batches.flush();
  EXPECT_EQ(sent, R"([["install-local-brain-progress",{"phase":"gbrain","pct":0,"note":"x"}]])");
}

}  // namespace
}  // namespace korvane::runtime
