#!/usr/bin/python3
"""A stand-in for GNOME Shell that is not the compositor: it takes org.gnome.Shell on the session
bus and serves the interface of Quorvel's extension, listing one window it makes up.

    stand_in_shell.py TITLE PID

Writes "ready" once it owns the name; ends when its standard input closes.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="io.github.quorvel.Windows1">
    <method name="ListWindows">
      <arg type="a(usus)" direction="out" name="windows"/>
    </method>
    <method name="Activate">
      <arg type="u" direction="in" name="id"/>
      <arg type="b" direction="out" name="activated"/>
    </method>
  </interface>
</node>
"""


def main():
    title, pid = sys.argv[1], int(sys.argv[2])
    loop = GLib.MainLoop()

    def on_call(_connection, _sender, _path, _interface, method, _parameters, invocation):
        if method == "ListWindows":
            invocation.return_value(GLib.Variant("(a(usus))", ([(1, title, pid, "wayland")],)))
        else:
            invocation.return_value(GLib.Variant("(b)", (True,)))

    def on_bus(connection, _name):
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        connection.register_object("/io/github/quorvel/Windows", node.interfaces[0], on_call)

    def on_name(_connection, _name):
        print("ready", flush=True)

    def on_lost(_connection, _name):
        print("name not taken", flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.Shell", Gio.BusNameOwnerFlags.NONE, on_bus,
                     on_name, on_lost)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IO_IN | GLib.IO_HUP, lambda *_: loop.quit())
    loop.run()


main()
