#pragma once
/// The two question slots: the engine of the running single question (`ThinkSlot`) and the
/// engines of a question over all brains (`FederatedSlot`).
///
/// A question claims its slot before it starts an engine and gets a run id; the busy test and
/// the claim are one locked step, so two questions started together cannot both pass. Every
/// later step names its run id, so a cancelled question never stores into, or takes out of, a
/// newer question's slot. A cancel frees the slot at once (also while an engine is still
/// starting: that run can no longer store its engine and kills it itself) and kills every
/// engine's process group. The slot keeps only kill handles; the runner owns the child, reads
/// it and reaps it. Every method may be called from any thread and holds the lock only briefly.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace korvane::brain {

using RunId = std::uint64_t;

class ThinkSlot {
 public:
  /// The slot for a new question, or none while another question holds it.
  std::optional<RunId> claim();
  /// Puts the started engine of `run` in. False when `run` no longer holds the slot (it was
  /// cancelled); the caller then kills its engine.
  bool store(RunId run, platform::ChildHandle engine);
  /// Frees the slot of `run`. True when `run` still held it, false when it was cancelled.
  bool release(RunId run);
  /// Frees the slot whoever holds it and kills the stored engine. True when a question ran.
  bool cancel();
  bool busy() const;
  /// Whether a started engine is in the slot.
  bool engine_running() const;

 private:
  mutable std::mutex lock_;
  RunId next_run_ = 1;
  std::optional<RunId> run_;
  platform::ChildHandle engine_;
};

class FederatedSlot {
 public:
  std::optional<RunId> claim();
  /// Adds the engine of one brain (by its position in the run's profile list). False when `run`
  /// was cancelled; the caller then kills that engine.
  bool store(RunId run, std::size_t position, platform::ChildHandle engine);
  /// Whether `run` still holds the slot.
  bool active(RunId run) const;
  /// Frees the slot of `run` and gives the positions whose engines were still in it; none when
  /// the run was cancelled.
  std::vector<std::size_t> release(RunId run);
  /// Frees the slot and kills every stored engine, in the order they were stored.
  bool cancel();
  bool busy() const;
  std::size_t engines_running() const;

 private:
  mutable std::mutex lock_;
  RunId next_run_ = 1;
  std::optional<RunId> run_;
  std::vector<std::pair<std::size_t, platform::ChildHandle>> engines_;
};

}  // namespace korvane::brain
