#pragma once
/// The brain's IPC commands: pages, insights, questions with cancel, writes and exports.
///
/// Each handler reads its arguments in the order of its row (the first that cannot be read is
/// the answer, before any engine starts), runs the engine once for the named knowledge-base
/// profile and answers with what the engine gave, or with the error text. Reads and writes keep
/// no state and any number may run at once; questions go through the two question slots of the
/// shared state. Handlers block their worker until the engine has ended.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "brain/questions.hpp"
#include "core/dispatcher.hpp"
#include "platform/process.hpp"

namespace korvane::brain {

/// What an engine read run gave, turned into the command's answer.
enum class OutputRule {
  Json,    ///< parse_engine_output, whatever the exit code
  Answer,  ///< parse_engine_answer, whatever the exit code
  Text,    ///< the trimmed standard output on exit code 0, else `failed_run_message`
  /// As Json or Answer, but a non-zero exit is a failure: for commands that change the brain.
  JsonOnSuccess,
  AnswerOnSuccess,
};

/// Runs the engine for `profile` with `args` and applies `rule` to its output.
Result<json> run_engine_read(const std::string& profile, const std::vector<std::string>& args,
                             OutputRule rule);
Result<json> apply_output_rule(const platform::RunOutput& output, OutputRule rule);

/// The real engine and the background usage recorder.
QuestionEngines program_question_engines();

/// Every brain command, for the dispatcher.
const core::CommandTable& brain_commands();

}  // namespace korvane::brain
