"""A file manager on the session bus for the end-to-end tests: owns
org.freedesktop.FileManager1 and writes each ShowItems call's URIs, one a
line, to the file named by its first argument. Prints "ready" once the name
is owned; ends when the bus goes away or on SIGTERM."""
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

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

record = sys.argv[1]
loop = GLib.MainLoop()


def on_call(connection, sender, path, interface, method, params, invocation):
    uris, _startup = params.unpack()
    with open(record, "a", encoding="utf-8") as out:
        for uri in uris:
            out.write(uri + "\n")
    invocation.return_value(None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: loop.quit())
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
loop.run()
