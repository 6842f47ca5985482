/*
 * Puts questions to one engine or to several side by side and sorts each finished run into an
 * answer, an error text or a cancellation. A run claims its slot, starts its engine, stores a kill
 * handle, reads to the end and then releases the slot; the release tells whether a cancel came in
 * between, and its result is checked before any output is used. Children stay with the runner,
 * which also reaps those that were cancelled. Usage events run on detached threads, counted under
 * a shared lock so that a caller can wait for them.
 */
#include "brain/questions.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "brain/usage.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"

namespace korvane::brain {
namespace {

constexpr const char* kCancelled = "Anfrage wurde abgebrochen";
constexpr const char* kNoAnswer = "keine Antwort erhalten";
constexpr const char* kOnlyMissingLocalBrain = "Kein Brain erreichbar: das lokale Brain ist nicht installiert";
constexpr std::size_t kErrorChars = 500;

// A question's streams count only when they are valid UTF-8 throughout.
std::string strict_text(const std::string& bytes) {
  // One invalid byte makes the whole stream empty, so it is then treated as if nothing had been
  // printed.
  return utf8::decode_strict(bytes).value_or(std::string());
}

bool blank(const std::string& text) { return utf8::trim(text).empty(); }

std::string error_text(const std::string& err) {
  return utf8::cut_chars(utf8::trim(err), kErrorChars);
}

// Waits for an engine that must not answer any more (its run was cancelled).
void discard(platform::Child& child) {
  // The kill comes first, as communicate waits for the end and would otherwise sit through the
  // whole answer.
  child.kill();
  (void)child.communicate();
}

struct UsageRecords {
  std::mutex lock;
  std::condition_variable done;
  int running = 0;
};

// Never destroyed: a record may still be running while the program exits.
UsageRecords& usage_records() {
  static auto* records = new UsageRecords;
  return *records;
}

}  // namespace

void record_usage_in_background(const std::string& key) {
  auto& records = usage_records();
  {
    std::lock_guard guard(records.lock);
    // Counted before the thread exists; if the thread did it itself, wait_for_usage_records could
    // see 0 and return too early.
    ++records.running;
  }
  try {
    // The key is copied, since the caller's string may be gone before the detached thread reads
    // it. The reference to records stays valid because that object is never destroyed.
    std::thread([key, &records] {
      // Recorded without the lock, so a slow write does not hold up other records.
      record_usage_event(key);
      std::lock_guard guard(records.lock);
      if (--records.running == 0) records.done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // A lost usage event is not worth failing a question over.
    std::lock_guard guard(records.lock);
    // No thread took over the count, so it is given back here; a waiter would otherwise block
    // forever.
    if (--records.running == 0) records.done.notify_all();
  }
}

void wait_for_usage_records() {
  auto& records = usage_records();
  std::unique_lock guard(records.lock);
  records.done.wait(guard, [&] { return records.running == 0; });
}

ordered_json profile_answer_json(const ProfileAnswer& answer) {
  ordered_json object = ordered_json::object();
  object["profile"] = answer.profile;
  object["name"] = answer.name;
  object["ok"] = answer.ok;
  object["answer"] = answer.answer;
  object["error"] = answer.error;
  return object;
}

Result<std::string> run_think_query(ThinkSlot& slot, const QuestionEngines& engines,
                                    const std::string& profile,
                                    const std::vector<std::string>& args) {
  // Claimed before usage is recorded, so a question refused as busy is not counted.
  const auto run = slot.claim();
  if (!run) return fail("Es läuft bereits eine Anfrage");

  if (!args.empty() && engines.record_usage) {
    if (args.front() == "--think") engines.record_usage("fragen");
    if (args.front() == "--dossier") engines.record_usage("dossier");
  }

  auto child = engines.start(profile, args);
  if (!child) {
    // Without this release the failed start would keep the slot and block later questions.
    slot.release(*run);
    return Error{child.error()};
  }
  if (!slot.store(*run, child->handle())) {
    // Cancelled while the engine was starting.
    discard(*child);
    return fail(kCancelled);
  }

  auto whole = collect_engine_output(*child);
  // Comes before any look at the output or its error: once a cancel has taken the slot, even a
  // complete answer is dropped.
  if (!slot.release(*run)) return fail(kCancelled);
  if (!whole) return Error{whole.error()};
  const platform::RunOutput& output = *whole;

  const std::string out = strict_text(output.out);
  const std::string err = strict_text(output.err);
  const bool exit_zero = output.status.success();
  // A failing engine that printed nothing on either stream is reported as cancelled.
  if (!exit_zero && blank(out) && blank(err)) return fail(kCancelled);
  // Output counts only with exit code 0. A failed run that printed "abc" and no error text
  // therefore ends as kNoAnswer.
  if (exit_zero && !blank(out)) return out;
  if (!blank(err)) return fail(error_text(err));
  return fail(kNoAnswer);
}

Result<std::vector<ProfileAnswer>> run_federated_query(FederatedSlot& slot,
                                                       const QuestionEngines& engines,
                                                       const std::vector<std::string>& args) {
  const auto settings = settings::load_settings();
  std::vector<ProfileAnswer> answers;
  for (const auto& profile : settings.gbrain_profiles) {
    // A local brain that was never installed has no engine to ask and is left out.
    if (settings::local_brain_missing(profile)) continue;
    // Each entry starts as not ok; its index is also the engine's position in brains and in the
    // slot.
    answers.push_back({.profile = profile.id, .name = profile.name, .ok = false, .answer = {}, .error = {}});
  }
  if (settings.gbrain_profiles.empty()) return fail("Kein Brain hinterlegt");
  if (answers.empty()) return fail(kOnlyMissingLocalBrain);

  // Claimed only after the list is known to have entries, so the early returns above leave no slot
  // held.
  const auto run = slot.claim();
  if (!run) return fail("Es läuft bereits eine Verbund-Anfrage");

  struct Brain {
    std::optional<std::string> start_error;
    std::optional<platform::Child> child;
    platform::RunOutput output;
    std::thread reader;
  };
  // Sized once and never grown: the reader threads keep references to the elements.
  std::vector<Brain> brains(answers.size());
  for (std::size_t i = 0; i < brains.size(); ++i) {
    // A cancel during the starts ends the run: later brains are not started at all.
    if (!slot.active(*run)) break;
    auto child = engines.start(answers[i].profile, args);
    if (!child) {
      brains[i].start_error = child.error();
      continue;
    }
    // A refused store means a cancel came during the start. The killed child is still kept, so its
    // reader below collects it.
    if (!slot.store(*run, i, child->handle())) child->kill();
    brains[i].child.emplace(std::move(*child));
  }

  for (auto& brain : brains) {
    if (!brain.child) continue;
    // One thread per child, because reading them in turn could let a full pipe stall an engine
    // whose turn has not come.
    brain.reader = std::thread([&brain] { brain.output = brain.child->communicate(); });
  }
  for (auto& brain : brains) {
    // Joined before output is read and before brains is destroyed; destroying a joinable thread
    // ends the program.
    if (brain.reader.joinable()) brain.reader.join();
  }

  std::vector<bool> finished(brains.size(), false);
  // With three brains of which the second failed to start, release gives 0 and 2. After a cancel
  // it gives nothing, so no position is finished.
  for (std::size_t position : slot.release(*run)) finished[position] = true;

  for (std::size_t i = 0; i < brains.size(); ++i) {
    auto& answer = answers[i];
    auto& brain = brains[i];
    // Checked first, so a start failure keeps its own text even in a cancelled run.
    if (brain.start_error) {
      answer.error = "Engine nicht startbar: " + *brain.start_error;
      continue;
    }
    // No child means the start loop stopped early; not finished means the cancel came later, and
    // what was read is dropped.
    if (!brain.child || !finished[i]) {
      answer.error = kCancelled;
      continue;
    }
    auto whole = whole_engine_output(std::move(brain.output));
    if (!whole) {
      answer.error = whole.error();
      continue;
    }
    const std::string out = strict_text(whole->out);
    const std::string err = strict_text(whole->err);
    if (whole->status.success() && !blank(out)) {
      answer.ok = true;
      answer.answer = out;
    } else if (!blank(err)) {
      answer.error = error_text(err);
    } else {
      answer.error = kNoAnswer;
    }
  }
  return answers;
}

void brain_think_cancel(ThinkSlot& think, FederatedSlot& federated) {
  think.cancel();
  federated.cancel();
}

}  // namespace korvane::brain
