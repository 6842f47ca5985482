/*
 * Reads the reminder list from a JSON file, answers with its open items and writes changes back
 * into the same document. Parsing is all or nothing: one known member of the wrong type rejects
 * the whole text. Unknown members are carried along in `extra` and written out again, so other
 * writers' data survive an edit. Plain reading treats a bad file as an empty list, whereas
 * edit_followups, which both kinds of marking go through, refuses it.
 */
#include "insights/followups.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "insights/schedule.hpp"
#include "platform/date.hpp"
#include "platform/file_read.hpp"
#include "platform/keep_aside.hpp"
#include "platform/folders.hpp"

namespace korvane::insights {
namespace {

// The positions matter: set_item_member switches on them, and an item given as an array lists its
// values in this order.
constexpr const char* kItemKeys[] = {"id", "slug", "title", "text", "due", "created", "status", "notified"};
constexpr const char* kStoreKeys[] = {"version", "items"};
// A repeated key makes the text invalid, so neither of its values is silently picked and the other
// lost on the next save.
constexpr JsonParseOptions kStrict{.reject_duplicate_keys = true};

// Values are moved out of the parsed document, which is dropped afterwards.
bool read_text(ordered_json& value, std::string& into) {
  if (!value.is_string()) return false;
  into = std::move(value.get_ref<std::string&>());
  return true;
}

// Sets the member at position `index` of the item table; false when its value has the wrong type.
bool set_item_member(Followup& item, std::size_t index, ordered_json& value) {
  switch (index) {
    case 0: return read_text(value, item.id);
    case 1: return read_text(value, item.slug);
    case 2: return read_text(value, item.title);
    case 3: return read_text(value, item.text);
    case 4: return read_text(value, item.due);
    case 5: return read_text(value, item.created);
    case 6: return read_text(value, item.status);
    case 7:
      if (!value.is_boolean()) return false;
      item.notified = value.get<bool>();
      return true;
  }
  return false;
}

template <std::size_t N>
std::optional<std::size_t> index_of(const char* const (&keys)[N], const std::string& key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (key == keys[i]) return i;
  }
  return std::nullopt;
}

// An object needs an id, in any place. An array needs one to eight values, and those left off stay
// at their defaults: ["a","b"] sets id and slug only.
std::optional<Followup> item_from(ordered_json& value) {
  Followup item;
  if (value.is_array()) {
    if (value.empty() || value.size() > std::size(kItemKeys)) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!set_item_member(item, i, value[i])) return std::nullopt;
    }
    return item;
  }
  if (!value.is_object()) return std::nullopt;
  bool has_id = false;
  for (auto& [key, member] : value.items()) {
    if (auto index = index_of(kItemKeys, key)) {
      if (!set_item_member(item, *index, member)) return std::nullopt;
      // The key counts, not its content, so an empty id is accepted.
      has_id = has_id || *index == 0;
    } else {
      item.extra[key] = std::move(member);
    }
  }
  if (!has_id) return std::nullopt;
  return item;
}

bool set_store_member(FollowupStore& store, std::size_t index, ordered_json& value) {
  if (index == 0) {
    auto version = exact_integer(value, 0, std::numeric_limits<std::uint32_t>::max());
    if (!version) return false;
    store.version = static_cast<std::uint32_t>(*version);
    return true;
  }
  if (!value.is_array()) return false;
  store.items.reserve(value.size());
  for (auto& element : value) {
    auto item = item_from(element);
    // Skipping a bad item would let the next save delete it from the file, so the whole list is
    // given up.
    if (!item) return false;
    store.items.push_back(std::move(*item));
  }
  return true;
}

// Today's date when the date routine gave a 10-byte text.
bool due_by(const Followup& item, const std::string& today) {
  // Dates written as year, month and day with fixed widths compare as text in calendar order, and
  // today itself is included. An empty due text sorts before any date and is due at once.
  return item.status == "open" && !item.notified && item.due <= today;
}

// The file belongs to other programs too: it keeps its rights and is never made by us.
template <class Change>
Status edit_followups(const std::filesystem::path& path, Change change) {
  const auto read = [](const platform::FileRead& current) -> Result<FollowupStore> {
    // A missing or unparseable file ends in an error here, because an empty store in its place
    // could be written over the user's data.
    auto store = current.bytes ? parse_followups(*current.bytes) : std::nullopt;
    if (!store) return fail("Erinnerung nicht gefunden");
    return std::move(*store);
  };
  return platform::edit_document(path, read, change, followups_document);
}

}  // namespace

std::filesystem::path followups_path() {
  return platform::app_dir(platform::AppDirKind::Data) / "followups.json";
}

std::optional<FollowupStore> parse_followups(std::string_view text) {
  auto parsed = parse_ordered_json(text, kStrict);
  if (!parsed) return std::nullopt;
  FollowupStore store;
  if (parsed->is_array()) {
    // An empty array is accepted and gives the default store, as does an empty object: neither
    // version nor items is required.
    if (parsed->size() > std::size(kStoreKeys)) return std::nullopt;
    for (std::size_t i = 0; i < parsed->size(); ++i) {
      if (!set_store_member(store, i, (*parsed)[i])) return std::nullopt;
    }
    return store;
  }
  if (!parsed->is_object()) return std::nullopt;
  for (auto& [key, member] : parsed->items()) {
    if (auto index = index_of(kStoreKeys, key)) {
      if (!set_store_member(store, *index, member)) return std::nullopt;
    } else {
      store.extra[key] = std::move(member);
    }
  }
  return store;
}

// Leaves `extra` out: followups_list shows known members only, and followups_document adds the
// rest itself.
ordered_json followup_json(Followup item) {
  ordered_json value = ordered_json::object();
  value["id"] = std::move(item.id);
  value["slug"] = std::move(item.slug);
  value["title"] = std::move(item.title);
  value["text"] = std::move(item.text);
  value["due"] = std::move(item.due);
  value["created"] = std::move(item.created);
  value["status"] = std::move(item.status);
  value["notified"] = item.notified;
  return value;
}

std::string followups_document(const FollowupStore& store) {
  ordered_json document = ordered_json::object();
  document["version"] = store.version;
  ordered_json items = ordered_json::array();
  for (const auto& item : store.items) {
    ordered_json value = followup_json(item);
    // These keys cannot replace the ones above, since parsing puts only unknown names into
    // `extra`. A store read in array form is written as an object.
    for (const auto& [key, member] : item.extra.items()) value[key] = member;
    items.push_back(std::move(value));
  }
  document["items"] = std::move(items);
  for (const auto& [key, member] : store.extra.items()) document[key] = member;
  return dump_pretty(document);
}

FollowupStore load_followups() {
  const auto read = platform::read_whole_file(followups_path());
  if (!read.bytes) return {};
  return parse_followups(*read.bytes).value_or(FollowupStore{});
}

std::vector<Followup> open_followups() {
  std::vector<Followup> open;
  for (auto& item : load_followups().items) {
    if (item.status == "open") open.push_back(std::move(item));
  }
  // Stable, so items with the same due text keep the order of the file.
  std::stable_sort(open.begin(), open.end(),
                   [](const Followup& a, const Followup& b) { return a.due < b.due; });
  return open;
}

// Every item with this id is changed, and one that is already done counts as found, so repeating
// the call is no error.
Status mark_followup_done(const std::string& id) {
  return edit_followups(followups_path(), [&](FollowupStore& store) -> Result<bool> {
    bool found = false;
    for (auto& item : store.items) {
      if (item.id != id) continue;
      item.status = "done";
      found = true;
    }
    if (!found) return fail("Erinnerung nicht gefunden");
    return true;
  });
}

void notify_due_followups_on(platform::Shell& shell, const std::optional<std::string>& today) {
  // due_by compares texts, so anything that lacks the length of a year-month-day date would give a
  // meaningless answer.
  if (!today || today->size() != 10) return;
  // A failed save leaves the items unmarked: the next check reminds of them again.
  (void)edit_followups(followups_path(), [&](FollowupStore& store) -> Result<bool> {
    // An id that is due marks every item that shares it.
    std::set<std::string> ids;
    for (const auto& item : store.items) {
      if (due_by(item, *today)) ids.insert(item.id);
    }
    std::vector<std::string> texts;
    // A second pass is needed because an item that shares the id may stand before the due one and
    // would be missed in a single pass.
    for (auto& item : store.items) {
      if (!ids.count(item.id)) continue;
      texts.push_back(item.text);
      item.notified = true;
    }
    if (texts.empty()) return false;
    std::string body = texts.size() == 1
                           ? texts.front()
                           : std::to_string(texts.size()) +
                                 " offene Punkte sind faellig — Details in der Uebersicht";
    shell.notify("Korvane: faelliger Punkt", std::move(body));
    return true;
  });
}

void notify_due_followups(platform::Shell& shell) {
  notify_due_followups_on(shell, platform::run_date({"+%F"}));
}

// The callback holds only a reference, so the shell must outlive the schedule.
void start_followup_reminders(platform::Shell& shell) {
  start_schedule({std::chrono::seconds(20), std::chrono::hours(1), CountFrom::began},
                 [&shell] { notify_due_followups(shell); });
}

// The items come earliest due first, as open_followups sorts them.
ordered_json followups_list() {
  ordered_json list = ordered_json::array();
  for (auto& item : open_followups()) list.push_back(followup_json(std::move(item)));
  return list;
}

}  // namespace korvane::insights
