/*
 * Runs the settings migration over small JSON documents and compares the keys that come out. Each
 * text is parsed by J, one migration function changes the parsed value in place, and the
 * expectations then read what was added or left alone. The whole chain is driven by schema
 * version, while the profile, embedding and endpoint steps are also called directly, so that the
 * rules of one show without the others. Values that depend on the machine, such as the local
 * brain's url, come from a FixedSource, which also counts how often that url was asked for.
 */
#include "settings/migrations.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace korvane::settings {
namespace {

using testing::FixedSource;
using testing::kStdioUrl;

// A text that does not parse is recorded as a failure without stopping the test, and a null value
// is returned in its place. The text in the message is what points to the broken fixture; the
// expectations after it may then fail as well.
json J(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) ADD_FAILURE() << "fixture does not parse: " << text;
  return parsed ? *parsed : json();
}

// A whole number of zero or more is cut to 32 bits; a missing key, fraction, negative number,
// text, null or list reads as 0. Zero is the oldest version, so a document with an odd version
// gets the full chain of steps instead of being refused.
TEST(SchemaVersion, ReadsOnlyNonNegativeIntegers) {
  struct Row {
    const char* document;
    std::uint32_t version;
  };
  // 3.0 has the value 3, but the JSON parser stores it as a floating-point number, so it counts as
  // 0 and not as 3.
  const Row rows[] = {
      {R"j({})j", 0},
      {R"j({"schema_version":3})j", 3},
      {R"j({"schema_version":4294967299})j", 3},  // 2^32 + 3: the low 32 bits
      {R"j({"schema_version":9})j", 9},
      {R"j({"schema_version":3.0})j", 0},
      {R"j({"schema_version":-1})j", 0},
      {R"j({"schema_version":"3"})j", 0},
      {R"j({"schema_version":null})j", 0},
      {R"j({"schema_version":[3]})j", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    EXPECT_EQ(document_schema_version(J(row.document)), row.version);
  }
}

// The rows pin the version below which each step runs: profiles below 3, inbox folder below 4,
// embedding provider below 5, endpoints below 7. Version 3, for example, skips the profiles and
// still gets the other three. The rows on both sides of a limit are what hold it in place, so a
// new step needs such a pair too.
TEST(VersionSteps, RunWhatTheClaimedVersionCallsFor) {
  struct Row {
    const char* name;
    std::string document;
    // Each flag stands for one key that the step adds. The documents hold nothing but a version,
    // so a key found afterwards can only have come from its step.
    bool profiles_built, inbox_added, embedding_derived, endpoints_made;
  };
  const Row rows[] = {
      {"no version", R"j({})j", true, true, true, true},
      {"fraction counts as 0", R"j({"schema_version":3.0})j", true, true, true, true},
      {"2", R"j({"schema_version":2})j", true, true, true, true},
      {"2^32 + 3 counts as 3", R"j({"schema_version":4294967299})j", false, true, true, true},
      {"4", R"j({"schema_version":4})j", false, false, true, true},
      {"5", R"j({"schema_version":5})j", false, false, false, true},
      {"6", R"j({"schema_version":6})j", false, false, false, true},
      {"7", R"j({"schema_version":7})j", false, false, false, false},
      {"newer than ours", R"j({"schema_version":9})j", false, false, false, false},
  };
  FixedSource fixed;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json document = J(row.document);
    migrate_settings_document(document, fixed.source());
    // The contains checks add nothing, whereas operator[] on a document that is not const inserts
    // a null for a missing key. Testing for presence with operator[] would therefore change what
    // is being tested.
    EXPECT_EQ(document.contains("gbrain_profiles"), row.profiles_built);
    EXPECT_EQ(document.contains("watch_folders"), row.inbox_added);
    EXPECT_EQ(document.contains("embedding_provider"), row.embedding_derived);
    EXPECT_EQ(document.contains("ai_endpoints"), row.endpoints_made);
    // The stamp is written whatever version came in: 7 is raised to 8 although none of the four
    // keys was added, and 9 is lowered to 8.
    EXPECT_EQ(document["schema_version"], 8);
  }
}

TEST(VersionSteps, APresentKeyOfAnyValueStopsItsStep) {
  // Version 1 calls for all the steps, so it is the presence of the keys alone that holds them
  // back. An empty list or a null counts as present: a user who removed the last watch folder does
  // not get the inbox back.
  FixedSource fixed;
  json document = J(R"j({"schema_version":1,"watch_folders":[],"embedding_provider":null,
                        "ai_endpoints":null})j");
  migrate_settings_document(document, fixed.source());
  EXPECT_EQ(document["watch_folders"], json::array());
  EXPECT_TRUE(document["embedding_provider"].is_null());
  EXPECT_TRUE(document["ai_endpoints"].is_null());

  // The counterpart without the key: version 3 gets one inbox folder, whose path is built from the
  // home folder that the source reports.
  json inbox = J(R"j({"schema_version":3})j");
  migrate_settings_document(inbox, fixed.source());
  EXPECT_EQ(inbox["watch_folders"], J(R"j([{"path":"/home/anna/Korvane Inbox","auto_push":false}])j"));

  // A list at the top has no keys to look up or add, so the document comes back unchanged and
  // without a version stamp.
  json list = J(R"j([1,[]])j");
  migrate_settings_document(list, fixed.source());
  EXPECT_EQ(list, J(R"j([1,[]])j"));
}

// The step has two halves, brain profiles and model profiles, and each is held back only by its
// own filled list. The rows take them apart by setting keys of one half and checking that the
// other still gets its defaults.
TEST(LegacyProfiles, BuildsTheProfileListsFromTheSingleKeys) {
  // The profile made when no usable brain url is stored. Its url is the source's local one, so the
  // comparison also shows that the source was asked and not the machine.
  const json local = {{"id", "gbrain-default"}, {"name", "Lokales Brain"}, {"url", kStdioUrl},
                      {"token", ""}};
  // The model profile made when no older key says otherwise. It is spelled out with its empty
  // fields because JSON objects compare by their full set of keys: a field left out here would
  // make the rows fail.
  const json claude = J(R"j({"id":"claude-default","name":"Claude","provider":"claude",
      "model":"sonnet","anthropic_api_key":"","anthropic_base_url":"","anthropic_auth_token":""})j");
  struct Row {
    const char* name;
    std::string document;
    // The check gets a const document, in which operator[] may only be used for a key that is
    // there. A key that may be missing has to be tested with contains.
    std::function<void(const json&)> check;
  };
  const Row rows[] = {
      {"empty object", R"j({})j",
       [&](const json& d) {
         // An empty document gets no onboarding flag at all, not even a false one. The remote row
         // below shows that a stored brain address adds it as true.
         EXPECT_FALSE(d.contains("onboarding_done"));
         EXPECT_EQ(d["gbrain_profiles"], json::array({local}));
         EXPECT_EQ(d["default_gbrain"], "gbrain-default");
         EXPECT_EQ(d["llm_profiles"], json::array({claude}));
         EXPECT_EQ(d["default_profile"], "claude-default");
       }},
      {"remote brain kept as written", R"j({"gbrain_url":" https://b.example ","gbrain_token":" t "})j",
       [](const json& d) {
         EXPECT_EQ(d["onboarding_done"], true);
         // The blanks around url and token survive: this step copies texts as they stand and does
         // not trim them.
         EXPECT_EQ(d["gbrain_profiles"], J(R"j([{"id":"gbrain-default","name":"Gbrain",
             "url":" https://b.example ","token":" t "}])j"));
         EXPECT_EQ(d["gbrain_url"], " https://b.example ");  // old keys stay
       }},
      {"onboarding kept", R"j({"onboarding_done":false})j",
       [](const json& d) { EXPECT_EQ(d["onboarding_done"], false); }},
      {"empty url is local", R"j({"gbrain_url":""})j",
       [&](const json& d) { EXPECT_EQ(d["gbrain_profiles"], json::array({local})); }},
      {"numeric url is local", R"j({"gbrain_url":5})j",
       [&](const json& d) { EXPECT_EQ(d["gbrain_profiles"], json::array({local})); }},
      {"empty profile list replaced", R"j({"gbrain_profiles":[],"default_gbrain":"x"})j",
       [&](const json& d) {
         // An empty list is treated like a missing one, and the default id is rewritten together
         // with the list. Keeping "x" would leave a default that names no profile in the new list.
         EXPECT_EQ(d["gbrain_profiles"], json::array({local}));
         EXPECT_EQ(d["default_gbrain"], "gbrain-default");
       }},
      {"text profile list replaced", R"j({"gbrain_profiles":"x"})j",
       [&](const json& d) { EXPECT_EQ(d["gbrain_profiles"], json::array({local})); }},
      {"filled profile list kept", R"j({"gbrain_profiles":[{"id":"a"}],"default_gbrain":"x"})j",
       [](const json& d) {
         // One entry is enough to keep the list, and the default stays with it even though "x" is
         // not the id of that entry. The step does not check the id against the list.
         EXPECT_EQ(d["gbrain_profiles"], J(R"j([{"id":"a"}])j"));
         EXPECT_EQ(d["default_gbrain"], "x");
       }},
      {"claude model", R"j({"claude_model":"opus","anthropic_api_key":"k"})j",
       [](const json& d) {
         EXPECT_EQ(d["llm_profiles"][0]["model"], "opus");
         EXPECT_EQ(d["llm_profiles"][0]["anthropic_api_key"], "k");
       }},
      {"numeric claude model", R"j({"claude_model":4})j",
       [](const json& d) { EXPECT_EQ(d["llm_profiles"][0]["model"], "sonnet"); }},
      {"azure as default", R"j({"azure_endpoint":"https://a","azure_model":"gpt","azure_api_key":"z",
          "ai_provider":"azure"})j",
       [&](const json& d) {
         // A stored azure endpoint adds a second profile behind the claude one, so the order in
         // this array matters. The default moves to it only because ai_provider is "azure" as
         // well.
         EXPECT_EQ(d["llm_profiles"], json::array({claude, J(R"j({"id":"azure-default",
             "name":"Azure AI Foundry","provider":"azure","model":"gpt",
             "azure_endpoint":"https://a","azure_api_key":"z"})j")}));
         EXPECT_EQ(d["default_profile"], "azure-default");
       }},
      {"azure chosen without endpoint", R"j({"ai_provider":"azure"})j",
       [](const json& d) {
         // Without an endpoint no azure profile is made, so the choice of azure cannot be honoured
         // and the default goes to the claude profile, which exists.
         EXPECT_EQ(d["llm_profiles"].size(), 1u);
         EXPECT_EQ(d["default_profile"], "claude-default");
       }},
      {"provider in capitals", R"j({"ai_provider":"Azure","azure_endpoint":"https://a"})j",
       [](const json& d) {
         // The endpoint alone decides whether the profile is made, hence two entries. The provider
         // is compared with its exact case, so "Azure" does not move the default.
         EXPECT_EQ(d["llm_profiles"].size(), 2u);
         EXPECT_EQ(d["default_profile"], "claude-default");
       }},
      {"filled model list kept", R"j({"llm_profiles":[{"id":"m"}],"default_profile":"m",
          "ai_provider":"azure","azure_endpoint":"https://a"})j",
       [&](const json& d) {
         // A filled model list makes the azure keys irrelevant, while the missing brain list is
         // still built.
         EXPECT_EQ(d["llm_profiles"], J(R"j([{"id":"m"}])j"));
         EXPECT_EQ(d["default_profile"], "m");
         EXPECT_EQ(d["gbrain_profiles"], json::array({local}));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FixedSource fixed;
    json document = J(row.document);
    migrate_legacy_profiles(document, fixed.source());
    row.check(document);
  }
}

// Finding the local url means probing the runtime, which can take time, so a document with a
// remote brain must not cause it.
TEST(LegacyProfiles, ProbesTheRuntimeOnlyForALocalProfile) {
  FixedSource fixed;
  json remote = J(R"j({"gbrain_url":"https://b.example"})j");
  migrate_legacy_profiles(remote, fixed.source());
  // Both documents share one source and its counter adds up, so this zero has to be checked before
  // the local document is migrated.
  EXPECT_EQ(fixed.url_probes, 0);
  json local = J(R"j({})j");
  migrate_legacy_profiles(local, fixed.source());
  EXPECT_EQ(fixed.url_probes, 1);
}

// The older text is trimmed and split at its first colon, and both parts are trimmed again:
// "ollama:a:b" gives "ollama" and "a:b". A known prefix names the provider, with "azure-openai"
// shortened to "azure". An unknown or empty prefix is dropped and ollama is used, so "Azure:m"
// becomes ollama with the model "m".
TEST(EmbeddingProvider, DerivedFromTheOlderModelText) {
  struct Row {
    const char* name;
    std::string document;
    std::string provider;
    json model;  // null: key absent
  };
  const Row rows[] = {
      {"missing", R"j({})j", "none", nullptr},
      {"blank keeps the model", R"j({"local_embedding_model":" \u3000 ","embedding_model":"keep"})j",
       "none", "keep"},
      {"not a text", R"j({"local_embedding_model":5})j", "none", nullptr},
      {"blanks around both parts", R"j({"local_embedding_model":" openai : text-embedding-3-large "})j",
       "openai", "text-embedding-3-large"},
      {"split at the first colon", R"j({"local_embedding_model":"ollama:a:b"})j", "ollama", "a:b"},
      {"no colon", R"j({"local_embedding_model":"bge-m3"})j", "ollama", "bge-m3"},
      {"case counts", R"j({"local_embedding_model":"Azure:m"})j", "ollama", "m"},
      {"azure-openai without model", R"j({"local_embedding_model":"azure-openai:"})j", "azure", ""},
      {"azure", R"j({"local_embedding_model":"azure:m","embedding_model":"old"})j", "azure", "m"},
      {"empty prefix", R"j({"local_embedding_model":":m"})j", "ollama", "m"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json document = J(row.document);
    migrate_embedding_provider(document);
    EXPECT_EQ(document["embedding_provider"], row.provider);
    // A blank or missing older text leaves embedding_model as it was, so the key may be absent.
    // This has to be asked with contains, because operator[] would insert the key.
    if (row.model.is_null()) {
      EXPECT_FALSE(document.contains("embedding_model"));
    } else {
      EXPECT_EQ(document["embedding_model"], row.model);
    }
  }
}

// Profiles become endpoints first; then the thinking, embedding and reranker keys are bound in
// that order, each reusing a matching endpoint or adding one. A later purpose can therefore reuse
// what an earlier one added, as embeddings do with "migrated-thinking".
TEST(AiEndpoints, MadeFromProfilesAndPerPurposeKeys) {
  const json unbound = J(R"j({"endpoint_id":"","model":""})j");
  const json local_transcription = J(R"j({"endpoint_id":"local","model":""})j");
  struct Row {
    const char* name;
    std::string document;
    // Arrays compare by position, so this also fixes the order: endpoints from profiles in their
    // stored order, then the migrated ones.
    json endpoints;
    // The processing binding follows default_profile and takes the model of the first profile with
    // that id. If no profile has it, the id is kept with an empty model, as with "gone".
    json processing, thinking, embeddings, reranker;
  };
  // Thinking matches on address and key whatever the provider, so "local" may reuse an azure
  // endpoint. Embeddings need the same provider too: "voyage" at the address of an openai endpoint
  // gets its own. With neither address nor key nothing matches, so such a purpose gets a new
  // endpoint. "bundled" and "local" can be bound as ids without an endpoint in the list.
  const Row rows[] = {
      {"nothing at all", R"j({})j", json::array(), unbound, unbound, unbound, unbound},
      {"claude and azure profiles",
       R"j({"default_profile":"az","llm_profiles":[
            {"id":"c","name":"C","provider":"claude","model":"sonnet","anthropic_api_key":"k",
             "anthropic_base_url":"https://c","anthropic_auth_token":"t","azure_api_key":"no"},
            {"id":"az","name":"A","provider":"azure","model":"gpt","azure_endpoint":"https://a",
             "azure_api_key":"z","anthropic_api_key":"no"}]})j",
       J(R"j([{"id":"c","name":"C","provider":"claude","base_url":"https://c","api_key":"k",
              "auth_token":"t","model":"sonnet"},
             {"id":"az","name":"A","provider":"azure","base_url":"https://a","api_key":"z",
              "auth_token":"","model":"gpt"}])j"),
       J(R"j({"endpoint_id":"az","model":"gpt"})j"), unbound, unbound, unbound},
      {"thinking with nothing to match makes its own endpoint",
       R"j({"synthesis_provider":"openai","synthesis_model":"gpt-4o"})j",
       J(R"j([{"id":"migrated-thinking","name":"Denken (migriert)","provider":"openai",
              "base_url":"","api_key":"","auth_token":"","model":"gpt-4o"}])j"),
       unbound, J(R"j({"endpoint_id":"migrated-thinking","model":"gpt-4o"})j"), unbound, unbound},
      {"thinking reuses a profile with the same address and key",
       R"j({"llm_profiles":[{"id":"az","provider":"azure","azure_endpoint":"https://a",
            "azure_api_key":"z"}],"synthesis_provider":"local","synthesis_endpoint":"https://a",
            "synthesis_api_key":"z","synthesis_model":"m"})j",
       J(R"j([{"id":"az","name":"","provider":"azure","base_url":"https://a","api_key":"z",
              "auth_token":"","model":""}])j"),
       J(R"j({"endpoint_id":"","model":""})j"), J(R"j({"endpoint_id":"az","model":"m"})j"), unbound,
       unbound},
      {"embeddings reuse the thinking endpoint",
       R"j({"synthesis_provider":"x","synthesis_endpoint":"https://o","synthesis_api_key":"k",
           "embedding_provider":"openai","embedding_endpoint":"https://o",
           "embedding_api_key":"k","embedding_model":"e3"})j",
       J(R"j([{"id":"migrated-thinking","name":"Denken (migriert)","provider":"openai",
              "base_url":"https://o","api_key":"k","auth_token":"","model":""}])j"),
       unbound, J(R"j({"endpoint_id":"migrated-thinking","model":""})j"),
       J(R"j({"endpoint_id":"migrated-thinking","model":"e3"})j"), unbound},
      {"embeddings of another provider get their own endpoint",
       R"j({"synthesis_provider":"x","synthesis_endpoint":"https://o","synthesis_api_key":"k",
           "embedding_provider":"voyage","embedding_endpoint":"https://o",
           "embedding_api_key":"k"})j",
       J(R"j([{"id":"migrated-thinking","name":"Denken (migriert)","provider":"openai",
              "base_url":"https://o","api_key":"k","auth_token":"","model":""},
             {"id":"migrated-embedding","name":"Embeddings (migriert)","provider":"voyage",
              "base_url":"https://o","api_key":"k","auth_token":"","model":""}])j"),
       unbound, J(R"j({"endpoint_id":"migrated-thinking","model":""})j"),
       J(R"j({"endpoint_id":"migrated-embedding","model":""})j"), unbound},
      {"reranker without a key always gets its own endpoint",
       R"j({"embedding_provider":"zeroentropy","embedding_api_key":"","embedding_endpoint":"u",
           "reranker_provider":"zeroentropy","reranker_api_key":""})j",
       J(R"j([{"id":"migrated-embedding","name":"Embeddings (migriert)","provider":"zeroentropy",
              "base_url":"u","api_key":"","auth_token":"","model":""},
             {"id":"migrated-reranker","name":"Reranker (migriert)","provider":"zeroentropy",
              "base_url":"","api_key":"","auth_token":"","model":""}])j"),
       unbound, unbound, J(R"j({"endpoint_id":"migrated-embedding","model":""})j"),
       J(R"j({"endpoint_id":"migrated-reranker","model":""})j")},
      {"pseudo ids", R"j({"synthesis_provider":"bundled","synthesis_model":"v",
           "embedding_provider":"local","embedding_model":"bge","reranker_provider":"local"})j",
       json::array(), unbound, J(R"j({"endpoint_id":"bundled","model":"v"})j"),
       J(R"j({"endpoint_id":"local","model":"bge"})j"), J(R"j({"endpoint_id":"local","model":""})j")},
      {"claude thinking and none", R"j({"synthesis_provider":"claude","embedding_provider":"none",
           "reranker_provider":"none"})j",
       json::array(), unbound, unbound, unbound, unbound},
      {"numeric provider counts as empty", R"j({"synthesis_provider":5})j", json::array(), unbound,
       unbound, unbound, unbound},
      {"none means nothing special for thinking", R"j({"synthesis_provider":"none"})j",
       J(R"j([{"id":"migrated-thinking","name":"Denken (migriert)","provider":"openai",
              "base_url":"","api_key":"","auth_token":"","model":""}])j"),
       unbound, J(R"j({"endpoint_id":"migrated-thinking","model":""})j"), unbound, unbound},
      {"a blank around bundled is another value", R"j({"synthesis_provider":" bundled"})j",
       J(R"j([{"id":"migrated-thinking","name":"Denken (migriert)","provider":"openai",
              "base_url":"","api_key":"","auth_token":"","model":""}])j"),
       unbound, J(R"j({"endpoint_id":"migrated-thinking","model":""})j"), unbound, unbound},
      {"two profiles with one id; the first gives the model",
       R"j({"default_profile":"p","llm_profiles":[{"id":"p","provider":"claude","model":"one"},
           {"id":"p","provider":"claude","model":"two"}]})j",
       J(R"j([{"id":"p","name":"","provider":"claude","base_url":"","api_key":"","auth_token":"",
              "model":"one"},
             {"id":"p","name":"","provider":"claude","base_url":"","api_key":"","auth_token":"",
              "model":"two"}])j"),
       J(R"j({"endpoint_id":"p","model":"one"})j"), unbound, unbound, unbound},
      {"default profile naming nothing", R"j({"default_profile":"gone"})j", json::array(),
       J(R"j({"endpoint_id":"gone","model":""})j"), unbound, unbound, unbound},
      {"empty default matches a profile without id",
       R"j({"default_profile":"","llm_profiles":[{"provider":"claude","model":"m"}]})j",
       J(R"j([{"id":"","name":"","provider":"claude","base_url":"","api_key":"","auth_token":"",
              "model":"m"}])j"),
       J(R"j({"endpoint_id":"","model":"m"})j"), unbound, unbound, unbound},
      {"stored bindings are overwritten",
       R"j({"scope_thinking":{"endpoint_id":"x","model":"y"},"scope_transcription":5})j",
       json::array(), unbound, unbound, unbound, unbound},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json document = J(row.document);
    // The bindings are assigned and not merged, so a stored scope is replaced, even one of the
    // wrong kind such as the number 5.
    migrate_to_ai_endpoints(document);
    EXPECT_EQ(document["ai_endpoints"], row.endpoints);
    EXPECT_EQ(document["scope_processing"], row.processing);
    EXPECT_EQ(document["scope_thinking"], row.thinking);
    EXPECT_EQ(document["scope_embeddings"], row.embeddings);
    EXPECT_EQ(document["scope_reranker"], row.reranker);
    // Transcription has no older keys to derive from in these rows, so the same local binding is
    // expected in all of them.
    EXPECT_EQ(document["scope_transcription"], local_transcription);
  }
}

// The save-time derivation keeps only "claude" and "azure" endpoints as model profiles. Every
// model profile of an old document must come out as one of them, with its own fields, or it
// would be gone after the first save.
TEST(AiEndpoints, EveryModelProfileBecomesAModelEndpoint) {
  // Only the exact text "azure" selects the azure fields; a missing, differently cased or other
  // provider comes out as "claude" with the anthropic fields. The last two profiles are lists read
  // by position: item 4 is the anthropic key, items 7 and 8 are the azure address and key. A short
  // list leaves the remaining fields empty.
  json document = J(R"j({"llm_profiles":[
      {"id":"a","provider":"claude","model":"sonnet","anthropic_api_key":"ka"},
      {"id":"b","model":"haiku","anthropic_api_key":"kb"},
      {"id":"c","provider":"Claude","anthropic_base_url":"https://c"},
      {"id":"d","provider":"Azure","anthropic_api_key":"kd","azure_api_key":"no"},
      {"id":"e","provider":"openai","model":"gpt","anthropic_auth_token":"te"},
      ["f","F","azure","gpt-4","","","","https://f","kf"],
      ["g","G","","opus","kg"]]})j");
  migrate_to_ai_endpoints(document);
  // Profile "d" shows the danger of mixing the two: its provider "Azure" is not an exact match, so
  // its key is "kd" from the anthropic field, and "no" must not appear.
  EXPECT_EQ(document["ai_endpoints"], J(R"j([
      {"id":"a","name":"","provider":"claude","base_url":"","api_key":"ka","auth_token":"","model":"sonnet"},
      {"id":"b","name":"","provider":"claude","base_url":"","api_key":"kb","auth_token":"","model":"haiku"},
      {"id":"c","name":"","provider":"claude","base_url":"https://c","api_key":"","auth_token":"","model":""},
      {"id":"d","name":"","provider":"claude","base_url":"","api_key":"kd","auth_token":"","model":""},
      {"id":"e","name":"","provider":"claude","base_url":"","api_key":"","auth_token":"te","model":"gpt"},
      {"id":"f","name":"F","provider":"azure","base_url":"https://f","api_key":"kf","auth_token":"","model":"gpt-4"},
      {"id":"g","name":"G","provider":"claude","base_url":"","api_key":"kg","auth_token":"","model":"opus"}])j"));
}

TEST(AiEndpoints, MatchingNeedsAnAddressOrAKey) {
  // The first entry has the empty address and key that an unset purpose would have, and the second
  // has a provider that is no text. The last two share address and key, so only the provider can
  // tell them apart.
  const json endpoints = J(R"j([{"id":"x","provider":"openai","base_url":"","api_key":""},
                               {"id":"y","provider":5,"base_url":"u","api_key":"k"},
                               {"id":"z","provider":"voyage","base_url":"u","api_key":"k"}])j");
  // Two empty texts equal those of "x", yet must not match: otherwise unrelated purposes without
  // credentials would all be tied to the first blank endpoint.
  EXPECT_EQ(find_matching_endpoint(endpoints, std::nullopt, "", ""), std::nullopt);
  // With no provider asked for, the first entry in list order wins, and its numeric provider does
  // not matter.
  EXPECT_EQ(find_matching_endpoint(endpoints, std::nullopt, "u", "k"), "y");
  EXPECT_EQ(find_matching_endpoint(endpoints, std::string("voyage"), "u", "k"), "z");
  // "x" has the right provider but the wrong address, and the others have the right address but
  // the wrong provider. A match needs all of them in one entry.
  EXPECT_EQ(find_matching_endpoint(endpoints, std::string("openai"), "u", "k"), std::nullopt);
}

}  // namespace
}  // namespace korvane::settings
