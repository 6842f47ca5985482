#include "platform/event_batch.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace korvane::platform {

void MainLoopQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    queued_.push_back(std::move(task));
    wake = !std::exchange(woken_, true);
  }
  if (wake) wake_();
}

void MainLoopQueue::run() {
  std::vector<std::function<void()>> tasks;
  bool more = false;
  {
    std::lock_guard guard(lock_);
    // A run takes a bounded share, so that what it delivers goes out soon under a flood too.
    if (queued_.size() <= kMaxRunTasks) {
      tasks.swap(queued_);
    } else {
      const auto split = queued_.begin() + static_cast<std::ptrdiff_t>(kMaxRunTasks);
      tasks.assign(std::make_move_iterator(queued_.begin()), std::make_move_iterator(split));
      queued_.erase(queued_.begin(), split);
      more = true;
    }
    woken_ = more;
  }
  if (more) wake_();
  const bool outer = !std::exchange(running_, true);
  for (auto& task : tasks) {
    try {
      task();
    } catch (const std::exception& e) {
      log_line("post", "a main-loop task failed", e.what());
    }
    task = nullptr;
  }
  if (outer) running_ = false;
}

void EventBatches::add(const std::string& label, const std::string& event, const json& payload) {
  if (!utf8::is_valid(event)) return;
  if (events_++ == 0) oldest_ = now_();
  std::string* text = nullptr;
  for (auto& [pending_label, batch] : pending_) {
    if (pending_label == label) text = &batch;
  }
  if (text) {
    text->push_back(',');
  } else {
    text = &pending_.emplace_back(label, "[").second;
  }
  text->push_back('[');
  text->append(dump_compact(json(event)));
  text->push_back(',');
  text->append(dump_compact(payload));
  text->push_back(']');
}

void EventBatches::flush() {
  // Taken first: a send may lead to more deliveries, which start the next batch.
  auto batches = std::exchange(pending_, {});
  if (events_ > 0) last_sent_ = now_();
  events_ = 0;
  for (auto& [label, text] : batches) {
    text.push_back(']');
    send_(label, std::move(text));
  }
}

bool EventBatches::due() const {
  return events_ >= kMaxEvents || (events_ > 0 && now_() - oldest_ >= kMaxWait);
}

bool EventBatches::may_send_at_run_end() const {
  return events_ > 0 && (due() || now_() - last_sent_ >= kMaxWait);
}

EventBatches::Clock::duration EventBatches::until_due() const {
  if (events_ == 0) return Clock::duration::zero();
  return std::max(Clock::duration::zero(), oldest_ + kMaxWait - now_());
}

std::function<void(const std::string& label, const std::string& event, const json& payload)>
batched_delivery(MainLoopQueue& queue, EventBatches& batches) {
  return [&queue, &batches](const std::string& label, const std::string& event, const json& payload) {
    const bool first = batches.empty();
    batches.add(label, event, payload);
    // A run sends what it collected at its end, or before when a flood made it due; outside a
    // run, an empty task brings one soon.
    if (batches.due()) {
      batches.flush();
    } else if (first && !queue.running()) {
      queue.post([] {});
    }
  };
}

}  // namespace korvane::platform
