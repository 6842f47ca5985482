/*
 * Wraps libplist so that one owner frees a whole tree while references read and change the nodes
 * inside it. Trees start in the factories or in plist_from_bytes; a value given to set or push
 * leaves its Plist through release() and belongs to the parent from then on. Access checks the
 * node's kind first, so a call on the wrong kind changes nothing and gives an empty result.
 */
#include "platform/plist.hpp"

#include <cstdlib>
#include <limits>

#include <plist/plist.h>

namespace korvane::platform {
namespace {

plist_t node_of(const PlistRef& ref) { return static_cast<plist_t>(ref.node()); }

}  // namespace

// plist_free takes everything below the node with it, so a Plist may hold only a root, not a node
// that a parent already owns.
void Plist::Free::operator()(void* node) const {
  if (node) plist_free(static_cast<plist_t>(node));
}

Plist::Plist(void* node) : node_(node) {}
Plist Plist::dict() { return Plist(plist_new_dict()); }
Plist Plist::array() { return Plist(plist_new_array()); }
// The copy supplies the terminating NUL that libplist needs and a view does not promise.
Plist Plist::string(std::string_view text) { return Plist(plist_new_string(std::string(text).c_str())); }
Plist Plist::boolean(bool value) { return Plist(plist_new_bool(value ? 1 : 0)); }
Plist Plist::integer(std::uint64_t value) { return Plist(plist_new_uint(value)); }

PlistKind PlistRef::kind() const {
  switch (plist_get_node_type(node_of(*this))) {
    case PLIST_DICT: return PlistKind::Dict;
    case PLIST_ARRAY: return PlistKind::Array;
    case PLIST_STRING: return PlistKind::String;
    case PLIST_BOOLEAN: return PlistKind::Boolean;
    case PLIST_UINT: return PlistKind::Integer;
    case PLIST_REAL: return PlistKind::Real;
    case PLIST_DATE: return PlistKind::Date;
    case PLIST_DATA: return PlistKind::Data;
    case PLIST_UID: return PlistKind::Uid;
    default: return PlistKind::Other;
  }
}

std::optional<PlistRef> PlistRef::get(std::string_view key) const {
  if (kind() != PlistKind::Dict) return std::nullopt;
  plist_t item = plist_dict_get_item(node_of(*this), std::string(key).c_str());
  if (!item) return std::nullopt;
  return PlistRef(item);
}

void PlistRef::set(std::string_view key, Plist value) {
  // This check must come before release(): on a wrong kind the parameter still owns the value and
  // frees it on return.
  if (kind() != PlistKind::Dict) return;
  plist_dict_set_item(node_of(*this), std::string(key).c_str(), static_cast<plist_t>(value.release()));
}

bool PlistRef::remove(std::string_view key) {
  // get() also answers none for anything but a dictionary, so no separate kind check is needed.
  if (!get(key)) return false;
  plist_dict_remove_item(node_of(*this), std::string(key).c_str());
  return true;
}

void PlistRef::push(Plist value) {
  if (kind() != PlistKind::Array) return;
  plist_array_append_item(node_of(*this), static_cast<plist_t>(value.release()));
}

std::uint32_t PlistRef::size() const {
  if (kind() == PlistKind::Dict) return plist_dict_get_size(node_of(*this));
  if (kind() == PlistKind::Array) return plist_array_get_size(node_of(*this));
  return 0;
}

std::string PlistRef::text() const {
  if (kind() != PlistKind::String) return {};
  char* value = nullptr;
  // libplist hands out an allocated copy, which is ours to free once `out` has its own.
  plist_get_string_val(node_of(*this), &value);
  std::string out = value ? value : "";
  std::free(value);
  return out;
}

Result<Plist> plist_from_bytes(std::string_view bytes) {
  if (bytes.empty()) return fail("leere Eingabe");
  // The parser takes a 32-bit length: without this limit 4294967306 bytes would be passed on as
  // 10.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return fail("Property-List zu groß");
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return fail("weder XML- noch Binär-Property-List");
  return Plist(root);
}

Result<std::string> plist_to_xml(PlistRef root) {
  char* out = nullptr;
  uint32_t length = 0;
  ::plist_to_xml(node_of(root), &out, &length);
  if (!out) return fail("Property-List nicht als XML schreibbar");
  std::string text(out, length);
  plist_to_xml_free(out);
  return text;
}

Result<std::string> plist_to_binary(PlistRef root) {
  char* out = nullptr;
  uint32_t length = 0;
  ::plist_to_bin(node_of(root), &out, &length);
  if (!out) return fail("Property-List nicht binär schreibbar");
  // Binary output can contain zero bytes, so the length marks its end, not a terminator.
  std::string bytes(out, length);
  plist_to_bin_free(out);
  return bytes;
}

}  // namespace korvane::platform
