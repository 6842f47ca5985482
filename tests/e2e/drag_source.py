#!/usr/bin/python3
"""A small window that other programs can drag files from, for the end-to-end tests.

  drag_source.py X Y URI...

Opens a 160x80 window at X, Y (on a screen without a window manager the position holds) that
offers the URIs as "text/uri-list" to whoever the pointer drags it to. Standard output tells how
far it got, one word a line: "ready" once the window is on the screen, "begin" when a drag has
started, "accepted" when a drop target under the pointer has said it takes the drop, "sent" when
the drop target took the data, "end" when the drag is over, "failed" when it was given up. Ends
when standard input closes.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402


def say(word):
    sys.stdout.write(word + "\n")
    sys.stdout.flush()


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    uris = sys.argv[3:]

    window = Gtk.Window(title="drag source")
    window.set_default_size(160, 80)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)

    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_set_target_list(targets)

    def data_get(_widget, _context, selection, _info, _time):
        selection.set_uris(uris)
        say("sent")

    def begin(_widget, context):
        context.connect("action-changed", lambda _c, action: action and say("accepted"))
        say("begin")

    box.connect("drag-begin", begin)
    box.connect("drag-data-get", data_get)
    box.connect("drag-end", lambda *_: say("end"))
    box.connect("drag-failed", lambda *_: say("failed") or False)
    window.connect("map-event", lambda *_: say("ready") or False)
    window.connect("destroy", Gtk.main_quit)

    def stdin_closed(_channel, _condition):
        Gtk.main_quit()
        return False

    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_HUP | GLib.IO_IN, stdin_closed)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
