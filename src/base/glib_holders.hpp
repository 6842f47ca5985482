#pragma once
/// Owning holders for GLib objects, one dialect for the whole program. Ownership is stated on
/// entry: `adopt` (and the constructors of the other holders) take a "transfer full" reference,
/// `ref` adds one for a "transfer none" pointer. Nothing else calls g_object_unref, g_free or a
/// type's own unref. Widget holders are the GTK layer's (gtk/holders.hpp). Included only by
/// .cpp files: GLib stays out of the program's headers.
///
/// A holder belongs to one thread at a time, like the object it holds.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace korvane {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset(T* object = nullptr) {
    if (object_) g_object_unref(object_);
    object_ = object;
  }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

/// Frees with `Free`, the type's own release function (g_bytes_unref, g_strfreev, ...).
template <auto Free>
struct GFreeWith {
  template <class T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

/// An adopted pointer to a GLib type that is no GObject, released by `Free`.
template <class T, auto Free>
using GHeld = std::unique_ptr<T, GFreeWith<Free>>;

namespace glib_detail {
inline void free_text_list(GSList* list) { g_slist_free_full(list, g_free); }
}  // namespace glib_detail

/// A list of g_malloc'd strings (file names, say), adopted with its strings.
using GTextList = GHeld<GSList, glib_detail::free_text_list>;

/// A g_malloc'd string, adopted.
class GText {
 public:
  explicit GText(gchar* text = nullptr) : text_(text) {}
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  ~GText() { g_free(text_); }
  const gchar* get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }
  /// For "transfer full" out-parameters; frees what it held before.
  gchar** out() {
    g_free(std::exchange(text_, nullptr));
    return &text_;
  }

 private:
  gchar* text_;
};

/// A GError out-parameter that frees itself.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

}  // namespace korvane
