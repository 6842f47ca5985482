#!/usr/bin/env python3
"""A stand-in notification server on the session bus, for the end-to-end tests.

Usage: notifications.py LOG
Owns org.freedesktop.Notifications and appends each notification as one JSON line
{"summary", "body"} to LOG. Prints "ready" once it owns the name. The test stops it.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""

LOG = sys.argv[1]
COUNTER = [0]


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    if method == "Notify":
        args = params.unpack()
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps({"summary": args[3], "body": args[4]}, ensure_ascii=False) + "\n")
        COUNTER[0] += 1
        invocation.return_value(GLib.Variant("(u)", (COUNTER[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "korvane", "1", "1.2")))
    else:
        invocation.return_value(None)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    loop = GLib.MainLoop()

    def on_bus(conn, _name):
        conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    def on_name(_conn, _name):
        print("ready", flush=True)

    def on_lost(_conn, _name):
        sys.stderr.write("notifications stand-in: name not owned\n")
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    main()
