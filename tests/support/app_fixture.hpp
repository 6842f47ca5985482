#pragma once
/// An application handle for unit tests: the recording Shell, fresh shared state and the
/// built-in configuration.

#include <gtest/gtest.h>

#include <string>

#include "app/state.hpp"
#include "config/app_config.hpp"
#include "core/dispatcher.hpp"
#include "core/handle.hpp"
#include "platform/bridge_message.hpp"
#include "support/fake_shell.hpp"

namespace korvane::testing {

struct AppFixture {
  FakeShell shell;
  app::SharedState state;
  config::AppConfig config = config::create_generated_context().value();
  core::AppHandle handle{shell, state, config};
};

/// The answer to `name` with the JSON text `args` as a page would see it (read as the bridge
/// reads a message): the JSON result, "error: " and the text, or "unknown" when no table serves
/// the name.
inline std::string page_answer(const core::Dispatcher& dispatcher, AppFixture& app,
                               const std::string& name, const std::string& args = "{}") {
  auto parsed = platform::parse_bridge_message(R"({"command":)" + json(name).dump() + R"(,"args":)" + args + "}");
  EXPECT_TRUE(parsed.ok()) << args;
  core::Call call{name, parsed.ok() ? parsed->args : json(), "main"};
  if (parsed.ok()) call.repeated_keys = parsed->repeated_keys;
  auto result = dispatcher.dispatch(app.handle, call);
  if (!result) return "unknown";
  return result->ok() ? result->value().dump() : "error: " + result->error();
}

}  // namespace korvane::testing
