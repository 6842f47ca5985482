#pragma once
/// The GTK layer's holders: the program's GLib holders (platform/glib_holders.hpp) under their
/// short names, and the one form for widgets, which start with a floating reference.

#include <gtk/gtk.h>

#include "platform/glib_holders.hpp"

namespace korvane::gtk {

using platform::GErrorHolder;
using platform::GHeld;
using platform::GObjectPtr;
using platform::GText;
using platform::GTextList;

/// Takes the floating reference of a new widget that no container owns.
inline GObjectPtr<GtkWidget> sink_widget(GtkWidget* widget) {
  return GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(widget)));
}

}  // namespace korvane::gtk
