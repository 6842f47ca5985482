#include "app/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace korvane::app {
namespace {

class RecordingChild : public ChildProcess {
 public:
  RecordingChild(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void kill_and_wait() override { log_.push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(OnExit, StopsTheServersInOrderAndLeavesOtherEnginesRunning) {
  std::vector<std::string> stopped;
  SharedState state;
  const auto child = [&](const char* name) { return std::make_unique<RecordingChild>(name, stopped); };
  state.llama_servers.rerank = child("rerank");
  state.llama_servers.embed = child("embed");
  state.mcp_http.child = child("mcp");
  const auto question = state.think.claim();
  ASSERT_TRUE(question && state.think.store(*question, {}));
  state.data.child = child("data job");
  state.pipeline.sessions[1] = child("push session");

  on_exit(state);
  EXPECT_EQ(stopped, (std::vector<std::string>{"mcp", "embed", "rerank"}));
  EXPECT_FALSE(state.mcp_http.child || state.llama_servers.embed || state.llama_servers.rerank);
  EXPECT_TRUE(state.think.busy() && state.data.child && state.pipeline.sessions.at(1));
}

TEST(OnExit, EmptySlotsStopNothing) {
  std::vector<std::string> stopped;
  SharedState state;
  state.mcp_http.child = std::make_unique<RecordingChild>("mcp", stopped);
  on_exit(state);  // the speech server's slot is empty: its stop returns at once
  EXPECT_EQ(stopped, (std::vector<std::string>{"mcp"}));
}

TEST(Pipeline, SessionIdsStartAtOneAndNeverRepeat) {
  SharedState state;
  EXPECT_EQ(state.pipeline.take_session_id(), 1u);
  std::vector<std::uint64_t> ids(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) ids[t * 1000 + i] = state.pipeline.take_session_id();
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.front(), 2u);
  EXPECT_EQ(ids.back(), 4001u);
}

TEST(BuildConfig, ReturnsTheConfigurationBuiltOnItsThread) {
  const auto config = build_config_or_exit();
  EXPECT_EQ(config.version_text, "0.72.3");
  EXPECT_EQ(config.main_window.label, "main");
}

TEST(BuildConfigDeathTest, ABadVersionEndsTheProcessWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_config_or_exit([] { return config::create_generated_context("0.72"); }),
              ::testing::ExitedWithCode(101),
              "\\[korvane\\] run: creating the built-in configuration failed during creation -- "
              "invalid semantic version \"0.72\"");
}

}  // namespace
}  // namespace korvane::app
