/*
 * Each slot holds at most one run, named by an optional run id under the slot's own mutex. claim
 * sets the id, the later calls act only if theirs still matches, and release or cancel clears it,
 * whichever comes first. The loser of that race learns it from the result, so a run ends exactly
 * once.
 */
#include "brain/slots.hpp"

namespace korvane::brain {

std::optional<RunId> ThinkSlot::claim() {
  std::lock_guard guard(lock_);
  if (run_) return std::nullopt;
  // Ids only rise and are not reset on release, so a late call from an old run cannot match a
  // newer one.
  run_ = next_run_++;
  engine_ = {};
  return run_;
}

bool ThinkSlot::store(RunId run, platform::ChildHandle engine) {
  std::lock_guard guard(lock_);
  // An empty run_ differs from every id, so one test covers a freed slot and a reclaimed one:
  // after run 3 is cancelled and run 4 claims, store(3) is refused.
  if (run_ != run) return false;
  engine_ = std::move(engine);
  return true;
}

bool ThinkSlot::release(RunId run) {
  std::lock_guard guard(lock_);
  if (run_ != run) return false;
  run_.reset();
  engine_ = {};
  return true;
}

bool ThinkSlot::cancel() {
  std::lock_guard guard(lock_);
  if (!run_) return false;
  // The kill happens under the lock, so no newer question can slip in between.
  if (engine_) engine_.kill();
  run_.reset();
  engine_ = {};
  return true;
}

bool ThinkSlot::busy() const {
  std::lock_guard guard(lock_);
  return run_.has_value();
}

bool ThinkSlot::engine_running() const {
  std::lock_guard guard(lock_);
  // False while a claimed question is still starting its engine, although busy() is already true.
  return run_.has_value() && static_cast<bool>(engine_);
}

std::optional<RunId> FederatedSlot::claim() {
  std::lock_guard guard(lock_);
  if (run_) return std::nullopt;
  run_ = next_run_++;
  engines_.clear();
  return run_;
}

bool FederatedSlot::store(RunId run, std::size_t position, platform::ChildHandle engine) {
  std::lock_guard guard(lock_);
  if (run_ != run) return false;
  engines_.emplace_back(position, std::move(engine));
  return true;
}

bool FederatedSlot::active(RunId run) const {
  std::lock_guard guard(lock_);
  return run_ == run;
}

std::vector<std::size_t> FederatedSlot::release(RunId run) {
  std::lock_guard guard(lock_);
  std::vector<std::size_t> positions;
  if (run_ != run) return positions;
  // Positions come in the order stored, with gaps for brains whose start failed.
  for (const auto& [position, engine] : engines_) positions.push_back(position);
  engines_.clear();
  run_.reset();
  return positions;
}

bool FederatedSlot::cancel() {
  std::vector<std::pair<std::size_t, platform::ChildHandle>> taken;
  {
    std::lock_guard guard(lock_);
    if (!run_) return false;
    // Emptied in the same locked step that frees the slot, so a new claim finds no old engines.
    taken.swap(engines_);
    run_.reset();
  }
  // Outside the lock: a run being cancelled can no longer store, and the handles stay valid.
  for (const auto& [position, engine] : taken) engine.kill();
  return true;
}

bool FederatedSlot::busy() const {
  std::lock_guard guard(lock_);
  return run_.has_value();
}

std::size_t FederatedSlot::engines_running() const {
  std::lock_guard guard(lock_);
  return engines_.size();
}

}  // namespace korvane::brain
