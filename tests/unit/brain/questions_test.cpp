#include "brain/questions.hpp"

#include <atomic>
#include <future>
#include <signal.h>
#include <thread>

#include <gtest/gtest.h>

#include "brain_fixture.hpp"

namespace korvane::brain {
namespace {

using testing::BrainTest;
using testing::Profile;
using testing::start_stand_in;
using testing::UsageLog;

constexpr const char* kCancelled = "Anfrage wurde abgebrochen";

std::string answer_of(const Result<std::string>& result) {
  return result.ok() ? "answer: " + *result : "error: " + result.error();
}

// Signal 0 delivers nothing and merely asks whether the process exists. A killed child that nobody
// has waited for still exists, so this also proves that it was reaped. The pid must be positive,
// because 0 and negative values address process groups; a pid of 0 from a failed lookup thus
// counts as not gone.
bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

class QuestionTest : public BrainTest {
 protected:
  // Pairs the function that starts an engine with the one that counts usage. Tests replace the
  // start member in a copy to fail, to cancel or to watch a start.
  QuestionEngines engines() { return {start_stand_in, usage_.recorder()}; }
  Result<std::string> ask(const std::string& question) {
    return run_think_query(think_, engines(), "one", {"--think", question});
  }
  // Questions whose text is a key here run these stand-in steps first.
  void steps_for_questions(const json& steps_by_value) {
    use_brain({{"pages", json::object()}, {"steps_by_value", steps_by_value}});
  }
  bool wait_for_engine() {
    return korvane::testing::eventually([&] { return think_.engine_running(); });
  }
  // The process id of the engine asked `question`, once it has recorded itself.
  int engine_pid_for(const std::string& question) {
    int pid = 0;
    korvane::testing::eventually([&] {
      const auto record = engine_record();
      // The record may still come from an earlier engine, so the question in it is compared before
      // its process id is believed. Without a match the result stays 0.
      if (record.contains("argv") && record["argv"].size() == 2 && record["argv"][1] == question) {
        pid = record.value("pid", 0);
      }
      return pid != 0;
    });
    return pid;
  }

  // Runs `run` on a thread of its own and gives its answer. An answer that does not come in time
  // fails the test, and a cancel then frees the engine so the test can end.
  template <class Run>
  auto within_deadline(Run run) {
    // launch::async forces a thread of its own; with a deferred start, wait_for would return at
    // once without running anything.
    auto future = std::async(std::launch::async, std::move(run));
    if (future.wait_for(korvane::testing::kWaitLimit) == std::future_status::timeout) {
      ADD_FAILURE() << "no answer in time";
      // Without this cancel a hanging engine would keep get() below waiting for ever, and so would
      // the destructor of the future.
      brain_think_cancel(think_, federated_);
    }
    return future.get();
  }

  // Shared by the test's thread and the threads it starts, so a test has to collect its futures
  // before it ends and these members go away.
  ThinkSlot think_;
  FederatedSlot federated_;
  UsageLog usage_;
};

TEST_F(QuestionTest, TheEnginesOutputDecidesTheAnswer) {
  struct Row {
    const char* name;
    std::string question;
    std::string steps;  // stand-in steps for this question; empty = it answers
    std::string expected;
  };
  std::string long_error;
  // 600 characters of two bytes each. The cut at 500 characters is therefore expected at byte
  // 1000.
  for (int i = 0; i < 600; ++i) long_error += "ä";
  // Text on standard error is the message. Without it, output or exit code 0 leads to "keine
  // Antwort erhalten", and a failed engine that said nothing counts as cancelled, because an
  // engine killed by a cancel looks just like that.
  const Row rows[] = {
      {"the whole output, trailing line feed kept", "Wer ist Anna?", "",
       "answer: Antwort von fake://one: Wer ist Anna?\n"},
      {"exit 0 with blanks only", "q-blank", "stdout:  \\n\\t;exit:0", "error: keine Antwort erhalten"},
      {"exit 1 with text on standard output only", "q-exit1", "stdout:halbe Antwort;exit:1",
       "error: keine Antwort erhalten"},
      {"exit 1 without any output", "q-silent", "exit:1", std::string("error: ") + kCancelled},
      {"killed without output", "q-killed", "kill-self:9", std::string("error: ") + kCancelled},
      {"invalid UTF-8 on standard output, a message on standard error", "q-bytes",
       "stdout:Antwort \\xff;stderr:  Modell nicht erreichbar\\n;exit:0",
       "error: Modell nicht erreichbar"},
      {"standard error cut to 500 characters", "q-long", "stderr:" + long_error + ";exit:2",
       "error: " + long_error.substr(0, 1000)},
      {"invalid UTF-8 on standard error counts as none", "q-bad-error",
       "stderr:kaputt \\xc3;exit:3", std::string("error: ") + kCancelled},
  };
  json steps = json::object();
  for (const auto& row : rows) {
    if (!row.steps.empty()) steps[row.question] = row.steps;
  }
  steps_for_questions(steps);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answer_of(ask(row.question)), row.expected);
    EXPECT_FALSE(think_.busy());
  }
  // One count for each row, failed questions included.
  EXPECT_EQ(usage_.keys(), std::vector<std::string>(std::size(rows), "fragen"));
}

TEST_F(QuestionTest, UsageIsCountedByKindAlsoWhenTheEngineCannotStart) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool starts;
    std::string expected;
    std::vector<std::string> usage;
  };
  const Row rows[] = {
      {"dossier", {"--dossier", "Anna"}, true, "answer: Dossier Anna (fake://one)\n", {"dossier"}},
      {"question that cannot start", {"--think", "x"}, false,
       "error: python3 konnte nicht gestartet werden: No such file or directory", {"fragen"}},
      {"dossier that cannot start", {"--dossier", "x"}, false,
       "error: python3 konnte nicht gestartet werden: No such file or directory", {"dossier"}},
      {"another flag records nothing", {"--list-pages"}, true, "answer: []\n", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A log of its own for each row, so that counts from earlier rows do not mix in.
    UsageLog usage;
    QuestionEngines engines{start_stand_in, usage.recorder()};
    if (!row.starts) {
      engines.start = [](const std::string&, const std::vector<std::string>&) -> Result<platform::Child> {
        return fail("python3 konnte nicht gestartet werden: No such file or directory");
      };
    }
    // The start's error comes back as it is; a question to several brains puts "Engine nicht
    // startbar: " in front of it.
    EXPECT_EQ(answer_of(run_think_query(think_, engines, "one", row.args)), row.expected);
    EXPECT_EQ(usage.keys(), row.usage);
    EXPECT_FALSE(think_.busy());
  }
}

TEST_F(QuestionTest, ASecondQuestionIsRefusedUncountedUntilTheFirstIsCancelled) {
  steps_for_questions({{"hängt", "hang"}});
  auto first = std::async(std::launch::async, [&] { return ask("hängt"); });
  ASSERT_TRUE(wait_for_engine());
  // Taken while the first question hangs, because its end is checked through this process id after
  // the cancel.
  const int engine_pid = engine_pid_for("hängt");

  EXPECT_EQ(answer_of(ask("zweite")), "error: Es läuft bereits eine Anfrage");
  // Still one entry: the refused question was turned away before it was counted.
  EXPECT_EQ(usage_.keys(), std::vector<std::string>{"fragen"});

  brain_think_cancel(think_, federated_);
  EXPECT_EQ(answer_of(first.get()), std::string("error: ") + kCancelled);
  // Checked after first.get(), so by the time a cancelled question returns, its engine has been
  // killed and reaped.
  EXPECT_TRUE(process_gone(engine_pid));
  EXPECT_FALSE(think_.busy());
}

TEST_F(QuestionTest, CancelWithNothingRunningChangesNothing) {
  // A cancel that meets no question must not be remembered, or it would end the next one, asked
  // below.
  brain_think_cancel(think_, federated_);
  EXPECT_FALSE(think_.busy());
  EXPECT_FALSE(federated_.busy());
  EXPECT_EQ(answer_of(ask("danach")), "answer: Antwort von fake://one: danach\n");
}

TEST_F(QuestionTest, CancelThenAskAtOnceGivesTheNewQuestionItsOwnAnswer) {
  steps_for_questions({{"hängt", "hang"}});
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    auto first = std::async(std::launch::async, [&] { return ask("hängt"); });
    ASSERT_TRUE(wait_for_engine());
    brain_think_cancel(think_, federated_);
    const std::string question = "neu " + std::to_string(i);
    // The cancel has to free the slot at once. The first question may still be on its way out
    // here, and if it kept the slot until it returned, this one would be refused as busy.
    EXPECT_EQ(answer_of(ask(question)), "answer: Antwort von fake://one: " + question + "\n");
    EXPECT_EQ(answer_of(first.get()), std::string("error: ") + kCancelled);
  }
}

TEST_F(QuestionTest, TwoQuestionsAtOnceNeverGetEachOthersAnswer) {
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    std::promise<void> go;
    // Both threads wait on this future, so they reach the slot as close together as possible.
    auto shared_go = go.get_future().share();
    auto first = std::async(std::launch::async, [&] { shared_go.wait(); return ask(a); });
    auto second = std::async(std::launch::async, [&] { shared_go.wait(); return ask(b); });
    go.set_value();
    const auto ra = answer_of(first.get()), rb = answer_of(second.get());
    const std::string busy = "error: Es läuft bereits eine Anfrage";
    EXPECT_TRUE(ra == "answer: Antwort von fake://one: " + a + "\n" || ra == busy) << ra;
    EXPECT_TRUE(rb == "answer: Antwort von fake://one: " + b + "\n" || rb == busy) << rb;
    // Each question may get its own answer or be refused, and both may be answered if one ends
    // before the other begins. Both refused would mean that neither got the free slot.
    EXPECT_FALSE(ra == busy && rb == busy);
    EXPECT_FALSE(think_.busy());
  }
}

TEST_F(QuestionTest, ACancelWhileTheEngineStartsStillCancelsIt) {
  // The engine would hang for ever: the question ends only because its engine is killed.
  steps_for_questions({{"x", "hang"}});
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // this-> is needed because the local variable hides the member function of the same name.
    QuestionEngines engines = this->engines();
    engines.start = [&](const std::string& profile, const std::vector<std::string>& args) {
      brain_think_cancel(think_, federated_);  // arrives before the engine is in the slot
      // The engine is started although the question is already cancelled. There was no process to
      // kill at the time of the cancel, so the question itself has to notice it and end the engine
      // it receives.
      return start_stand_in(profile, args);
    };
    EXPECT_EQ(answer_of(within_deadline(
                  [&] { return run_think_query(think_, engines, "one", {"--think", "x"}); })),
              std::string("error: ") + kCancelled);
    EXPECT_FALSE(think_.busy());
  }
}

TEST_F(QuestionTest, AQuestionCancelledWhileStartingLeavesTheNextQuestionAlone) {
  // The pause keeps the newer question running while the older one gets its engine, so the two
  // really overlap.
  steps_for_questions({{"langsam", "sleep:0.2"}});
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Declared outside the start function, so the newer question can go on after that function has
    // returned.
    std::future<Result<std::string>> newer;
    QuestionEngines engines = this->engines();
    engines.start = [&](const std::string& profile, const std::vector<std::string>& args) {
      brain_think_cancel(think_, federated_);
      // The newer question takes the slot before the cancelled one has its engine.
      newer = std::async(std::launch::async, [&] { return ask("langsam"); });
      // EXPECT, because ASSERT returns without a value and does not compile in a function with a
      // result. Waiting here makes sure that the newer question holds the slot before the older
      // engine appears.
      EXPECT_TRUE(wait_for_engine());
      return start_stand_in(profile, args);
    };
    // The older question must see that the slot is no longer its own. If it looked only at whether
    // the slot is taken, it would put its engine in the newer question's place.
    EXPECT_EQ(answer_of(within_deadline(
                  [&] { return run_think_query(think_, engines, "one", {"--think", "alt"}); })),
              std::string("error: ") + kCancelled);
    EXPECT_EQ(answer_of(newer.get()), "answer: Antwort von fake://one: langsam\n");
    EXPECT_FALSE(think_.busy());
  }
}

TEST_F(QuestionTest, CancelRacingAQuestionEndsItOneWayOrTheOther) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      // Cancels at whatever moment the question has reached.
      for (int n = 0; n < 1000 && !done; ++n) {
        // The cancel comes after i times 20 yields: at once in round 0, after 380 in round 19.
        // That moves it across the start, the run and the end of the question; if the question
        // ends first, the round may pass without a cancel.
        if (n == i * 20) brain_think_cancel(think_, federated_);
        std::this_thread::yield();
      }
    });
    const auto result = answer_of(ask("Frage"));
    // Set before the join, so the canceller stops once the answer is there.
    done = true;
    canceller.join();
    EXPECT_TRUE(result == "answer: Antwort von fake://one: Frage\n" ||
                result == std::string("error: ") + kCancelled)
        << result;
    EXPECT_FALSE(think_.busy());
  }
}

class FederatedTest : public QuestionTest {
 protected:
  void SetUp() override {
    QuestionTest::SetUp();
    use_profiles({{"p1", "Eins", "fake://eins"},
                  {"p2", "Zwei", "fake://zwei"},
                  {"p3", "Drei", "fake://drei"},
                  {"p4", "Vier", "fake://vier"},
                  {"p5", "Fünf", "fake://fuenf"}});
  }
  Result<std::vector<ProfileAnswer>> ask_all(const std::string& question,
                                            const QuestionEngines* with = nullptr) {
    return run_federated_query(federated_, with ? *with : engines(), {"--think", question});
  }
  static std::string dump(const std::vector<ProfileAnswer>& answers) {
    // ordered_json keeps the keys in the order they were added, so comparing the text also checks
    // the order of the keys.
    ordered_json list = ordered_json::array();
    for (const auto& a : answers) list.push_back(profile_answer_json(a));
    return list.dump();
  }
};

TEST_F(FederatedTest, EveryBrainAnswersInProfileOrderWithTheFiveKeys) {
  use_brain({{"pages", json::object()},
             {"steps_by_url",
              {{"fake://zwei", "stderr:  Brain zwei ist kaputt \\n;exit:1"},
               {"fake://vier", "exit:0"}}}});
  QuestionEngines engines = this->engines();
  engines.start = [](const std::string& profile, const std::vector<std::string>& args) {
    // Wrapped by hand because both returns of the lambda must have the same type, and fail() alone
    // has another one.
    if (profile == "p3") return Result<platform::Child>(fail("python3 konnte nicht gestartet werden: Permission denied"));
    return start_stand_in(profile, args);
  };
  auto answers = ask_all("Was gibt es Neues?", &engines);
  ASSERT_TRUE(answers.ok()) << answers.error();
  // One brain's failure leaves the others alone and the whole run successful. Each kind of failure
  // has its own text: the engine's trimmed message for p2, the failed start with its prefix for
  // p3, no output for p4.
  EXPECT_EQ(dump(*answers),
            R"([{"profile":"p1","name":"Eins","ok":true,"answer":"Antwort von fake://eins: Was gibt es Neues?\n","error":""},)"
            R"({"profile":"p2","name":"Zwei","ok":false,"answer":"","error":"Brain zwei ist kaputt"},)"
            R"({"profile":"p3","name":"Drei","ok":false,"answer":"","error":"Engine nicht startbar: python3 konnte nicht gestartet werden: Permission denied"},)"
            R"({"profile":"p4","name":"Vier","ok":false,"answer":"","error":"keine Antwort erhalten"},)"
            R"({"profile":"p5","name":"Fünf","ok":true,"answer":"Antwort von fake://fuenf: Was gibt es Neues?\n","error":""}])");
  EXPECT_FALSE(federated_.busy());
}

TEST_F(FederatedTest, AHangingBrainKeepsTheQuestionOpenUntilCancelEndsEveryEngine) {
  use_brain({{"pages", json::object()},
             {"steps_by_url",
              {{"fake://zwei", "hang"}, {"fake://drei", "stderr:kaputt;exit:1"}}}});
  auto run = std::async(std::launch::async, [&] { return ask_all("Frage"); });
  ASSERT_TRUE(korvane::testing::eventually([&] { return federated_.engines_running() == 5; }));
  EXPECT_EQ(answer_of(ask("einzeln")), "answer: Antwort von fake://eins: einzeln\n")
      << "a single question runs beside it";
  EXPECT_EQ(run_federated_query(federated_, engines(), {"--think", "zweite"}).error(),
            "Es läuft bereits eine Verbund-Anfrage");

  brain_think_cancel(think_, federated_);
  auto answers = run.get();
  // A cancelled run is still a success with a full list; the cancel shows in the entries, not as
  // an error of the run.
  ASSERT_TRUE(answers.ok()) << answers.error();
  ASSERT_EQ(answers->size(), 5u);
  const char* ids[] = {"p1", "p2", "p3", "p4", "p5"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ((*answers)[i].profile, ids[i]);
    EXPECT_FALSE((*answers)[i].ok);
    EXPECT_EQ((*answers)[i].answer, "");
    EXPECT_EQ((*answers)[i].error, kCancelled);  // also for the brains that had answered
  }
  EXPECT_FALSE(federated_.busy());
  EXPECT_EQ(usage_.keys(), std::vector<std::string>{"fragen"}) << "only the single question counts here";
}

TEST_F(FederatedTest, ARunCancelledBeforeItsStartsEndStartsNoMoreBrains) {
  use_brain({{"pages", json::object()}, {"steps_by_value", {{"Frage", "hang"}}}});
  std::atomic<int> started{0};
  QuestionEngines engines = this->engines();
  engines.start = [&](const std::string& profile, const std::vector<std::string>& args) {
    // Cancels in the middle of the third start. That engine is still handed back and has to be
    // ended by the run, while the fourth and fifth must not be started.
    if (++started == 3) brain_think_cancel(think_, federated_);
    return start_stand_in(profile, args);
  };
  auto answers = within_deadline([&] { return ask_all("Frage", &engines); });
  ASSERT_TRUE(answers.ok()) << answers.error();
  EXPECT_EQ(started, 3);
  for (const auto& answer : *answers) {
    SCOPED_TRACE(answer.profile);
    EXPECT_EQ(answer.error, kCancelled);
  }
  EXPECT_FALSE(federated_.busy());
}

TEST_F(FederatedTest, ACancelledRunNeverMixesWithTheNextRun) {
  use_brain({{"pages", json::object()}, {"steps_by_value", {{"hängt", "hang"}}}});
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    auto old_run = std::async(std::launch::async, [&] { return ask_all("hängt"); });
    ASSERT_TRUE(korvane::testing::eventually([&] { return federated_.engines_running() == 5; }));
    brain_think_cancel(think_, federated_);
    const std::string question = "neu " + std::to_string(i);
    // Asked while the old run may still be collecting its ended engines. The fresh run has to get
    // the slot at once and see nothing but its own five answers.
    auto fresh = ask_all(question);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    for (const auto& answer : *fresh) {
      EXPECT_TRUE(answer.ok) << answer.error;
      EXPECT_NE(answer.answer.find(question), std::string::npos) << answer.answer;
    }
    auto old = old_run.get();
    ASSERT_TRUE(old.ok());
    for (const auto& answer : *old) EXPECT_EQ(answer.error, kCancelled);
  }
}

// A local brain whose program is not there (never installed) is not asked and not listed; a
// local one whose program is there is asked like any other.
TEST_F(FederatedTest, ALocalBrainThatWasNeverInstalledIsNotAsked) {
  // The address holds a program and its arguments, so the program is looked up without "serve".
  // /bin/sh stands for an installed one, and the blank in front of its address must not hide it.
  use_profiles({{"lokal", "Lokales Brain", "stdio:/nowhere/korvane-e2e/gbrain serve"},
                {"p1", "Eins", "fake://eins"},
                {"da", "Vorhanden", " stdio:/bin/sh serve"}});
  std::vector<std::string> started;
  QuestionEngines engines = this->engines();
  engines.start = [&started](const std::string& profile, const std::vector<std::string>& args) {
    started.push_back(profile);
    return start_stand_in(profile, args);
  };
  auto answers = ask_all("Frage", &engines);
  ASSERT_TRUE(answers.ok()) << answers.error();
  ASSERT_EQ(answers->size(), 2u);
  EXPECT_EQ((*answers)[0].profile, "p1");
  EXPECT_EQ((*answers)[1].profile, "da");
  // Compares the attempted starts as well as the list, so a brain that was started and then
  // dropped from the answers would show.
  EXPECT_EQ(started, (std::vector<std::string>{"p1", "da"}));

  // Nothing else to ask: the error says why.
  use_profiles({{"lokal", "Lokales Brain", "stdio:/nowhere/korvane-e2e/gbrain serve"}});
  const auto none = ask_all("Frage", &engines);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Kein Brain erreichbar: das lokale Brain ist nicht installiert");
  // Still the two starts of the first run: the error came without trying one.
  EXPECT_EQ(started.size(), 2u);
  EXPECT_FALSE(federated_.busy());
}

TEST_F(FederatedTest, NoBrainStartsAndTheListStillHasEveryProfile) {
  QuestionEngines engines = this->engines();
  engines.start = [](const std::string&, const std::vector<std::string>&) -> Result<platform::Child> {
    return fail("python3 konnte nicht gestartet werden: No such file or directory");
  };
  // Starts that fail for every brain still give a list with one error each. It is an error of the
  // run itself when no brain is left to ask, as in the test above.
  auto answers = ask_all("Frage", &engines);
  ASSERT_TRUE(answers.ok());
  ASSERT_EQ(answers->size(), 5u);
  for (const auto& answer : *answers) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error,
              "Engine nicht startbar: python3 konnte nicht gestartet werden: No such file or directory");
  }
  EXPECT_FALSE(federated_.busy());
}

}  // namespace
}  // namespace korvane::brain
