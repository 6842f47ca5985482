/*
 * Converts settings between their C++ records and JSON, driven by one field table per record.
 * Reading starts from a record's `absent()` values, finds a reader for each key or array position,
 * and notes in a `Seen` bitset which fields were present; the top record then gets its
 * machine-dependent defaults for two lists that were not. Lists and nested records go back through
 * the same `read_value` overloads, and the first error ends the whole read. Writing walks the same
 * tables, so a field added to a table is both read and written.
 */
#include "settings/document.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvane::settings {
namespace {

// ---- The field tables: one per record, in declaration order. ----

template <class R, class M>
struct Field {
  // The JSON key, matched by exact bytes. It must view text that lives as long as the program, as
  // the string literals in the tables do.
  std::string_view name;
  M R::*member;
};

// Deduces the record and member types, so one tuple can hold fields of different types.
template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member};
}

// Left undefined on purpose: having a specialization is what makes a type a record. A new record
// needs `expected`, `fields` and `absent()`.
template <class R>
struct Schema;

template <>
struct Schema<GbrainProfile> {
  using R = GbrainProfile;
  // Named in the error when the stored value is neither an object nor an array.
  static constexpr std::string_view expected = "struct GbrainProfile";
  // The order carries meaning: a record stored as an array is read by position, and output is
  // written in this order. Moving an entry changes both, so position 0 would no longer be `id`.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("url", &R::url),
      field("token", &R::token), field("anthropic_api_key", &R::anthropic_api_key),
      field("auth_mode", &R::auth_mode), field("oauth_client_id", &R::oauth_client_id),
      field("oauth_client_secret_ref", &R::oauth_client_secret_ref),
      field("oauth_token_endpoint", &R::oauth_token_endpoint),
      field("allow_self_signed", &R::allow_self_signed));
  // A stored profile without `auth_mode` means key authentication.
  static R absent() {
    R r;
    // Holds only while the key is absent. A stored empty text replaces it, and a stored null is
    // refused as a wrong type.
    r.auth_mode = "api_key";
    return r;
  }
};

template <>
struct Schema<LlmProfile> {
  using R = LlmProfile;
  static constexpr std::string_view expected = "struct LlmProfile";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("provider", &R::provider),
      field("model", &R::model), field("anthropic_api_key", &R::anthropic_api_key),
      field("anthropic_base_url", &R::anthropic_base_url),
      field("anthropic_auth_token", &R::anthropic_auth_token),
      field("azure_endpoint", &R::azure_endpoint), field("azure_api_key", &R::azure_api_key));
  // Starts from the struct's own member initializers, which stay in place for keys the document
  // lacks.
  static R absent() { return {}; }
};

template <>
struct Schema<FiletypeRule> {
  using R = FiletypeRule;
  static constexpr std::string_view expected = "struct FiletypeRule";
  static constexpr auto fields =
      std::make_tuple(field("suffixes", &R::suffixes), field("profile", &R::profile));
  static R absent() { return {}; }
};

template <>
struct Schema<WatchFolder> {
  using R = WatchFolder;
  static constexpr std::string_view expected = "struct WatchFolder";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("auto_push", &R::auto_push),
                      field("gbrain_profile", &R::gbrain_profile));
  static R absent() { return {}; }
};

template <>
struct Schema<QuestionTemplate> {
  using R = QuestionTemplate;
  static constexpr std::string_view expected = "struct QuestionTemplate";
  static constexpr auto fields =
      std::make_tuple(field("label", &R::label), field("question", &R::question));
  static R absent() { return {}; }
};

template <>
struct Schema<DraftTemplate> {
  using R = DraftTemplate;
  static constexpr std::string_view expected = "struct DraftTemplate";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("label", &R::label), field("body", &R::body));
  static R absent() { return {}; }
};

template <>
struct Schema<ScheduledReport> {
  using R = ScheduledReport;
  static constexpr std::string_view expected = "struct ScheduledReport";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("label", &R::label), field("question", &R::question),
      field("frequency", &R::frequency), field("weekday", &R::weekday), field("hour", &R::hour),
      field("enabled", &R::enabled), field("webhook_url", &R::webhook_url),
      field("kind", &R::kind));
  static R absent() { return {}; }
};

template <>
struct Schema<AiEndpoint> {
  using R = AiEndpoint;
  static constexpr std::string_view expected = "struct AiEndpoint";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("provider", &R::provider),
      field("base_url", &R::base_url), field("api_key", &R::api_key),
      field("auth_token", &R::auth_token), field("model", &R::model));
  static R absent() { return {}; }
};

template <>
struct Schema<ScopeBinding> {
  using R = ScopeBinding;
  static constexpr std::string_view expected = "struct ScopeBinding";
  static constexpr auto fields =
      std::make_tuple(field("endpoint_id", &R::endpoint_id), field("model", &R::model));
  static R absent() { return {}; }
};

template <>
struct Schema<Settings> {
  using R = Settings;
  static constexpr std::string_view expected = "struct Settings";
  // The positions of `gbrain_profiles` and `watch_folders` also decide when a settings array is
  // long enough to count as having them.
  static constexpr auto fields = std::make_tuple(
      field("schema_version", &R::schema_version), field("gbrain_profiles", &R::gbrain_profiles),
      field("default_gbrain", &R::default_gbrain), field("llm_profiles", &R::llm_profiles),
      field("default_profile", &R::default_profile), field("filetype_rules", &R::filetype_rules),
      field("claude_timeout", &R::claude_timeout),
      field("auto_push_enabled", &R::auto_push_enabled),
      field("auto_push_seconds", &R::auto_push_seconds),
      field("onboarding_done", &R::onboarding_done), field("language", &R::language),
      field("watch_folders", &R::watch_folders),
      field("question_templates", &R::question_templates),
      field("draft_templates", &R::draft_templates),
      field("dream_cycle_enabled", &R::dream_cycle_enabled),
      field("digest_enabled", &R::digest_enabled),
      field("anomalies_enabled", &R::anomalies_enabled),
      field("digest_frequency", &R::digest_frequency),
      field("digest_include_contradictions", &R::digest_include_contradictions),
      field("digest_include_followups", &R::digest_include_followups),
      field("digest_webhook_url", &R::digest_webhook_url),
      field("local_embedding_model", &R::local_embedding_model),
      field("embedding_provider", &R::embedding_provider),
      field("embedding_model", &R::embedding_model),
      field("embedding_api_key", &R::embedding_api_key),
      field("embedding_endpoint", &R::embedding_endpoint),
      field("embedding_deployment", &R::embedding_deployment),
      field("embedding_dimensions", &R::embedding_dimensions),
      field("mcp_http_enabled", &R::mcp_http_enabled), field("mcp_http_port", &R::mcp_http_port),
      field("mcp_http_auth_enabled", &R::mcp_http_auth_enabled),
      field("mcp_http_token", &R::mcp_http_token),
      field("mcp_http_token_label", &R::mcp_http_token_label),
      field("mcp_http_bind_mode", &R::mcp_http_bind_mode),
      field("mcp_http_bind_address", &R::mcp_http_bind_address),
      field("context_chip_enabled", &R::context_chip_enabled),
      field("context_chip_shortcut", &R::context_chip_shortcut),
      field("mcp_context_tool_enabled", &R::mcp_context_tool_enabled),
      field("context_agent_enabled", &R::context_agent_enabled),
      field("context_agent_interval", &R::context_agent_interval),
      field("context_agent_blacklist", &R::context_agent_blacklist),
      field("synthesis_provider", &R::synthesis_provider),
      field("synthesis_model", &R::synthesis_model),
      field("synthesis_api_key", &R::synthesis_api_key),
      field("synthesis_endpoint", &R::synthesis_endpoint),
      field("reranker_provider", &R::reranker_provider),
      field("reranker_api_key", &R::reranker_api_key), field("reranker_url", &R::reranker_url),
      field("facts_extraction_enabled", &R::facts_extraction_enabled),
      field("local_search_offer_dismissed", &R::local_search_offer_dismissed),
      field("scheduled_reports", &R::scheduled_reports), field("ai_endpoints", &R::ai_endpoints),
      field("scope_processing", &R::scope_processing),
      field("scope_thinking", &R::scope_thinking),
      field("scope_embeddings", &R::scope_embeddings),
      field("scope_reranker", &R::scope_reranker),
      field("scope_transcription", &R::scope_transcription));
  // The cheap defaults; the two that depend on the machine are filled after reading.
  static R absent() { return {}; }
};

// Stops the build when an entry is added or dropped without changing this number. It checks the
// table only; a struct member that was never listed here goes unnoticed and would be neither read
// nor written.
static_assert(std::tuple_size_v<decltype(Schema<Settings>::fields)> == 57);

// Besides sizing the arrays and bitsets, this count serves as the "not found" index, one past the
// last valid position.
template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cv_t<decltype(Schema<R>::fields)>>;

// Walks the table once with a fold, without stopping at a match. An unknown name gives
// `field_count`, which `fill_machine_defaults` would use unchecked as a bit position, so pass only
// names from the table.
template <class R>
constexpr std::size_t index_of(std::string_view name) {
  std::size_t found = field_count<R>;
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((f.name == name ? found = i : 0, ++i), ...); },
             Schema<R>::fields);
  return found;
}

template <class T>
struct IsRecord : std::false_type {};
// True once `Schema<T>` has an `expected` text. This keeps the record overloads of `read_value`
// and `write_value` away from strings, numbers and vectors.
template <class T>
  requires requires { Schema<T>::expected; }
struct IsRecord<T> : std::true_type {};

// ---- Errors in the reader's three forms. ----

template <class J>
Error invalid_type(const J& value, std::string_view expected) {
  // For a value of the wrong JSON kind, such as a text where a number belongs. A number of the
  // right kind but out of range goes to `invalid_value`.
  return fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

template <class J>
Error invalid_value(const J& value, std::string_view expected) {
  return fail("invalid value: " + describe_json_value(value) + ", expected " +
              std::string(expected));
}

// The count is the full length of the array: a `GbrainProfile` has 10 fields, so 11 elements give
// "invalid length 11".
Error invalid_length(std::size_t count) {
  return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
}

// ---- Reading values by kind. J is `json`, `const json` or `const ordered_json`; only a
// mutable `json` gives up its texts. ----

template <class J>
constexpr bool takes_over = !std::is_const_v<J>;

template <class J>
Status read_value(std::string& out, J& value) {
  // A null is not a string either, so it is an error here and does not count as an absent field.
  if (!value.is_string()) return invalid_type(value, "a string");
  // Moving avoids copying long texts but empties them in the caller's document, even when a later
  // field makes the read fail.
  if constexpr (takes_over<J>) {
    out = std::move(value.template get_ref<std::string&>());
  } else {
    out = value.template get_ref<const std::string&>();
  }
  return {};
}

template <class J>
Status read_value(bool& out, J& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.template get<bool>();
  return {};
}

template <class U>
constexpr std::string_view unsigned_name() {
  if constexpr (std::is_same_v<U, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<U, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<U, std::uint8_t>) return "u8";
}

// Only a number written as an integer counts; nlohmann's own conversion would turn 8.5 into 8
// and -1 into the largest value.
template <class U, class J>
Status read_unsigned(U& out, J& value) {
  constexpr std::uint64_t max = std::numeric_limits<U>::max();
  // Has to be tested first, since nlohmann's `is_number_integer` is true for unsigned numbers too.
  // For a 16-bit field, 70000 exceeds 65535 and is an invalid value; 8.5 passes neither test and
  // ends as an invalid type.
  if (value.is_number_unsigned()) {
    const auto v = value.template get<std::uint64_t>();
    if (v > max) return invalid_value(value, unsigned_name<U>());
    out = static_cast<U>(v);
    return {};
  }
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    // A signed number need not be negative: JSON built in code can hold 8 as signed, and that is
    // accepted. -1 is refused as an invalid value.
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return invalid_value(value, unsigned_name<U>());
    out = static_cast<U>(v);
    return {};
  }
  return invalid_type(value, unsigned_name<U>());
}

template <class J>
Status read_value(std::uint32_t& out, J& value) { return read_unsigned(out, value); }
template <class J>
Status read_value(std::uint16_t& out, J& value) { return read_unsigned(out, value); }
template <class J>
Status read_value(std::uint8_t& out, J& value) { return read_unsigned(out, value); }

// Declared ahead because reading is recursive: a record reads its fields through `read_value`,
// which for a nested record comes back here.
template <class R, class J>
Status read_record(R& out, J& value, const DefaultsSource* source);

template <class R, class J>
  requires IsRecord<R>::value
Status read_value(R& out, J& value) {
  // Reads into a fresh record and moves it over only on success, so `out` is untouched by a failed
  // read. The null source is fine for nested records because only `Settings` uses it.
  R record = Schema<R>::absent();
  if (auto status = read_record(record, value, nullptr); !status) return status;
  out = std::move(record);
  return {};
}

template <class T, class J>
Status read_value(std::vector<T>& out, J& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  // The stored list replaces the old one as a whole: an empty array gives an empty list, and a
  // single bad element fails the entire list.
  std::vector<T> items;
  items.reserve(value.size());
  for (auto& element : value) {
    T item;
    if (auto status = read_value(item, element); !status) return status;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// ---- Reading records. ----

template <class R, class J>
using FieldReader = Status (*)(R&, J&);

// Gives each field a function with one common signature whatever its member type, which lets a
// runtime index choose among them.
template <class R, class J, std::size_t I>
Status read_field(R& record, J& value) {
  return read_value(record.*(std::get<I>(Schema<R>::fields).member), value);
}

// Entry i reads field i of the table, so the same index serves array positions, name lookup and
// `Seen` bits.
template <class R, class J, std::size_t... I>
constexpr auto make_field_readers(std::index_sequence<I...>) {
  return std::array<FieldReader<R, J>, sizeof...(I)>{&read_field<R, J, I>...};
}

template <class R, class J>
constexpr auto field_readers = make_field_readers<R, J>(std::make_index_sequence<field_count<R>>{});

// Field names sorted for lookup by exact bytes.
template <class R>
const std::vector<std::pair<std::string_view, std::size_t>>& sorted_names() {
  // Built once per record type at first use; C++ makes that initialization thread-safe, and the
  // list is only read afterwards.
  static const auto names = [] {
    std::vector<std::pair<std::string_view, std::size_t>> list;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { (list.emplace_back(f.name, i++), ...); }, Schema<R>::fields);
    std::sort(list.begin(), list.end());
    return list;
  }();
  return names;
}

template <class R>
std::size_t match_field(std::string_view key) {
  const auto& names = sorted_names<R>();
  auto it = std::lower_bound(names.begin(), names.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  // `lower_bound` gives the first name not below the key, which need not be equal. With "label"
  // and "question", the key "name" lands on "question", fails the comparison and yields 2, the
  // field count.
  return it != names.end() && it->first == key ? it->second : field_count<R>;
}

template <class R>
using Seen = std::bitset<field_count<R>>;

// The defaults that need the machine, built only for a field the document lacks.
void fill_machine_defaults(Settings& record, const Seen<Settings>& seen,
                           const DefaultsSource& source) {
  // Asks whether the field was present, not whether it is empty: a user who stored an empty list
  // keeps it and does not get the default profile back.
  if (!seen[index_of<Settings>("gbrain_profiles")]) {
    record.gbrain_profiles = {default_gbrain_profile(source)};
  }
  if (!seen[index_of<Settings>("watch_folders")]) {
    // The default inbox is watched with automatic pushing off and no profile of its own.
    record.watch_folders = {WatchFolder{default_inbox_path(source), false, ""}};
  }
}

// Visits keys in ascending byte order for both JSON types, so a document with several bad fields
// reports the same one first, however its keys were arranged.
template <class R, class J>
Status read_object(R& record, J& object, Seen<R>& seen) {
  const auto read_entry = [&](std::string_view key, auto& value) -> Status {
    const std::size_t index = match_field<R>(key);
    if (index == field_count<R>) return {};  // unknown keys are skipped unlooked-at
    // Marked before reading; a failed read ends the whole call, so the bit is never used for a
    // field without a value.
    seen.set(index);
    return field_readers<R, J>[index](record, value);
  };
  using Object = std::remove_const_t<J>;
  if constexpr (std::is_same_v<Object, json>) {
    // std::map already holds its keys in ascending byte order.
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (auto status = read_entry(it.key(), it.value()); !status) return status;
    }
  } else {
    // `ordered_json` keeps insertion order, so pointers to its values are sorted instead of the
    // values themselves. They point into `object`, which must not gain or lose entries during the
    // loop.
    std::vector<std::pair<std::string_view, decltype(&object.begin().value())>> entries;
    for (auto it = object.begin(); it != object.end(); ++it) {
      entries.emplace_back(it.key(), &it.value());
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, value] : entries) {
      if (auto status = read_entry(key, *value); !status) return status;
    }
  }
  return {};
}

template <class R, class J>
Status read_array(R& record, J& array, Seen<R>& seen) {
  const std::size_t count = array.size();
  // A short array is allowed: ["/in", true] as a `WatchFolder` sets `path` and `auto_push` and
  // leaves `gbrain_profile` at its default.
  const std::size_t used = std::min(count, field_count<R>);
  for (std::size_t i = 0; i < used; ++i) {
    seen.set(i);
    if (auto status = field_readers<R, J>[i](record, array[i]); !status) return status;
  }
  // Checked after the known positions are read, so a bad element among them is reported before the
  // excess length.
  if (count > field_count<R>) return invalid_length(count);
  return {};
}

template <class R, class J>
Status read_record(R& out, J& value, const DefaultsSource* source) {
  Seen<R> seen;
  Status status;
  if (value.is_object()) {
    status = read_object(out, value, seen);
  } else if (value.is_array()) {
    status = read_array(out, value, seen);
  } else {
    return invalid_type(value, Schema<R>::expected);
  }
  if (!status) return status;
  // Compiled for `Settings` only, the one record that has machine defaults. `source` is
  // dereferenced here, so a `Settings` read must pass one, as `read_settings` does. It runs after
  // the fields because it needs the finished `seen`.
  if constexpr (std::is_same_v<R, Settings>) fill_machine_defaults(out, seen, *source);
  return {};
}

// `J` carries constness along with the type, and through `takes_over` that decides whether texts
// are copied or moved out.
template <class J>
Result<Settings> read_settings(J& value, const DefaultsSource& source) {
  Settings record = Schema<Settings>::absent();
  if (auto status = read_record(record, value, &source); !status) return fail(status.error());
  return record;
}

// ---- Writing. ----

ordered_json write_value(const std::string& value) { return value; }
// A bare string literal would choose this overload, since pointer to bool ranks above the
// conversion to std::string. Members are passed with their exact types, which avoids that.
ordered_json write_value(bool value) { return value; }
ordered_json write_value(std::uint32_t value) { return value; }
ordered_json write_value(std::uint16_t value) { return value; }
ordered_json write_value(std::uint8_t value) { return value; }

// Declared before the vector overload, which calls it for lists of records.
template <class R>
  requires IsRecord<R>::value
ordered_json write_value(const R& record);

template <class T>
ordered_json write_value(const std::vector<T>& items) {
  ordered_json array = ordered_json::array();
  // Reaches for the underlying array because the JSON type itself offers no `reserve`.
  array.get_ref<ordered_json::array_t&>().reserve(items.size());
  for (const auto& item : items) array.push_back(write_value(item));
  return array;
}

template <class R>
  requires IsRecord<R>::value
ordered_json write_value(const R& record) {
  ordered_json object = ordered_json::object();
  auto& members = object.get_ref<ordered_json::object_t&>();
  members.reserve(field_count<R>);
  // Writes each listed field, empty and default ones included, in table order. A stored empty list
  // therefore counts as present at the next read and keeps the machine defaults from returning.
  std::apply([&](const auto&... f) { (members.emplace(std::string(f.name), write_value(record.*(f.member))), ...); },
             Schema<R>::fields);
  return object;
}

}  // namespace

Result<Settings> settings_from_json(const json& value, const DefaultsSource& source) {
  return read_settings(value, source);
}

Result<Settings> settings_from_json(const ordered_json& value, const DefaultsSource& source) {
  return read_settings(value, source);
}

Result<Settings> settings_from_json(json&& value, const DefaultsSource& source) {
  // A named rvalue reference is an lvalue, so `J` becomes a plain mutable `json` and the texts are
  // moved out. The caller should not use the document's contents afterwards.
  return read_settings(value, source);
}

ordered_json settings_to_json(const Settings& settings) { return write_value(settings); }

std::string settings_document_text(const Settings& settings) {
  return dump_pretty(settings_to_json(settings));
}

}  // namespace korvane::settings
