#pragma once
/// Property lists in the published XML and binary forms, over libplist.
///
/// A `Plist` owns a tree; a `PlistRef` points into one without owning it and is valid while the
/// tree lives and the node stays in it. Dictionaries keep the order their keys were added in:
/// setting a key that is there replaces its value in place, a new key goes to the end. Reading
/// takes either form; writing gives XML (tab indentation, the document type, "1.0") or binary.
/// A tree belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::platform {

enum class PlistKind { Dict, Array, String, Boolean, Integer, Real, Date, Data, Uid, Other };

class Plist;

class PlistRef {
 public:
  explicit PlistRef(void* node) : node_(node) {}
  PlistKind kind() const;
  /// The value under `key` of a dictionary; none when absent or not a dictionary.
  std::optional<PlistRef> get(std::string_view key) const;
  /// Dictionaries: sets `key` (in place when present, else at the end). Arrays: ignored.
  void set(std::string_view key, Plist value);
  /// Dictionaries: removes `key`; true when it was there.
  bool remove(std::string_view key);
  /// Arrays: appends.
  void push(Plist value);
  /// Entries of a dictionary or an array.
  std::uint32_t size() const;
  /// The text of a string node ("" for others).
  std::string text() const;
  void* node() const { return node_; }

 private:
  void* node_;
};

class Plist {
 public:
  static Plist dict();
  static Plist array();
  static Plist string(std::string_view text);
  static Plist boolean(bool value);
  static Plist integer(std::uint64_t value);

  /// Adopts a libplist node.
  explicit Plist(void* node);
  Plist(Plist&&) noexcept = default;
  Plist& operator=(Plist&&) noexcept = default;

  PlistRef ref() const { return PlistRef(node_.get()); }
  /// Gives the node up (to a parent that takes it over).
  void* release() { return node_.release(); }

  /// Chained building of dictionaries and arrays.
  Plist&& with(std::string_view key, Plist value) && {
    ref().set(key, std::move(value));
    return std::move(*this);
  }
  Plist&& with(Plist value) && {
    ref().push(std::move(value));
    return std::move(*this);
  }

 private:
  struct Free {
    void operator()(void* node) const;
  };
  std::unique_ptr<void, Free> node_;
};

/// Reads XML or binary. Fails with "leere Eingabe" for no bytes, else with a text saying that
/// the bytes are no property list.
Result<Plist> plist_from_bytes(std::string_view bytes);
Result<std::string> plist_to_xml(PlistRef root);
Result<std::string> plist_to_binary(PlistRef root);

}  // namespace korvane::platform
