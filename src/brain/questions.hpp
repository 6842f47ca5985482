#pragma once
/// Questions to the knowledge engine: one brain at a time (`run_think_query`, a question or a
/// dossier), or every brain of the settings side by side (`run_federated_query`), each kind
/// single-flight in its slot and cancelled together by `brain_think_cancel`.
///
/// The runners block their calling thread (a worker of the command pool) until every engine has
/// ended; the engines of a question over all brains are read on threads of their own, one per
/// brain, so a hanging brain delays only its own answer. Cancel kills the engines' process
/// groups; a cancelled run answers "Anfrage wurde abgebrochen" and never hands on output it
/// read, and never touches a newer run's slot. Safe from any thread.

#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brain/slots.hpp"
#include "platform/process.hpp"

namespace korvane::brain {

/// Starts the engine for a knowledge-base profile with the arguments after the script; standard
/// output and error piped. Its error text is the caller's answer.
using EngineStarter = std::function<Result<platform::Child>(const std::string& profile,
                                                            const std::vector<std::string>& args)>;
/// Records one usage event without making the caller wait.
using UsageRecorder = std::function<void(const std::string& key)>;

struct QuestionEngines {
  EngineStarter start;
  UsageRecorder record_usage;
};

/// Hands `record_usage_event` to a thread of its own and returns at once.
void record_usage_in_background(const std::string& key);
/// Waits until every usage record handed off so far has been written (tests end with it, so
/// no record outlives the folders it writes to).
void wait_for_usage_records();

/// One brain's answer of a question over all brains.
struct ProfileAnswer {
  std::string profile;
  std::string name;
  bool ok = false;
  std::string answer;
  std::string error;
};
/// {profile, name, ok, answer, error}, in this order.
ordered_json profile_answer_json(const ProfileAnswer& answer);

/// The answer text (the engine's whole standard output) or the error text.
Result<std::string> run_think_query(ThinkSlot& slot, const QuestionEngines& engines,
                                    const std::string& profile,
                                    const std::vector<std::string>& args);

/// One answer per knowledge-base profile of the settings, in their order.
Result<std::vector<ProfileAnswer>> run_federated_query(FederatedSlot& slot,
                                                       const QuestionEngines& engines,
                                                       const std::vector<std::string>& args);

/// Cancels the single question and the question over all brains.
void brain_think_cancel(ThinkSlot& think, FederatedSlot& federated);

}  // namespace korvane::brain
