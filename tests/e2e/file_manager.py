#!/usr/bin/env python3
"""Stand-in for the desktop's file manager on the session bus, for the end-to-end tests.

Owns org.freedesktop.FileManager1 and appends the URIs of every ShowItems call, one per line,
to the file named by its first argument. Prints "ready" once the name is owned.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""

log_path = sys.argv[1]
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)


def on_call(_connection, _sender, _path, _interface, method, params, invocation):
    if method == "ShowItems":
        uris, _startup = params.unpack()
        with open(log_path, "a", encoding="utf-8") as log:
            for uri in uris:
                log.write(uri + "\n")
    invocation.return_value(None)


def on_bus(connection, _name):
    connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)


def on_name(_connection, _name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *_: sys.exit(1))
GLib.MainLoop().run()
