#pragma once
/// The GTK layer's holders: the program's GLib holders (base/glib_holders.hpp), and the one form
/// for widgets, which start with a floating reference.

#include <gtk/gtk.h>

#include "base/glib_holders.hpp"

namespace korvane::gtk {

/// Takes the floating reference of a new widget that no container owns.
inline GObjectPtr<GtkWidget> sink_widget(GtkWidget* widget) {
  return GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(widget)));
}

}  // namespace korvane::gtk
