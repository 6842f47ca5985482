#pragma once
/// The brain's part of the shared state: the two question slots (brain/slots.hpp). Reached
/// through `state_of`; safe from any thread, as the slots are.

#include "brain/slots.hpp"
#include "core/handle.hpp"

namespace korvane::brain {

struct BrainState {
  ThinkSlot think;
  FederatedSlot federated;
};

/// The brain's part of the shared state behind `app`.
BrainState& state_of(const core::AppHandle& app);

}  // namespace korvane::brain
