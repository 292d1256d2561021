#!/usr/bin/env python3
"""Stand-ins for the desktop's shortcut services, on the session bus that
DBUS_SESSION_BUS_ADDRESS names (package python3-gi):

  shortcut_services.py portal NAME [decline]
                                     a GlobalShortcuts portal backend owning NAME, for the real
                                     xdg-desktop-portal frontend to forward to; with "decline"
                                     the user turns the shortcut down in its dialog
  shortcut_services.py kde           KDE's global shortcut service (org.kde.kglobalaccel)

Each also serves org.zorv.TestControl on /control: Calls() tells what the program asked for
(as JSON text), Press(id) makes the service report a press of that shortcut. The line "ready"
on standard output says that the name is owned.
"""
import json
import sys

from gi.repository import Gio, GLib

PORTAL_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

KDE_XML = """
<node>
  <interface name="org.kde.KGlobalAccel">
    <method name="doRegister">
      <arg type="as" name="actionId" direction="in"/>
    </method>
    <method name="setShortcut">
      <arg type="as" name="actionId" direction="in"/>
      <arg type="ai" name="keys" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="ai" name="active" direction="out"/>
    </method>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.zorv.TestControl">
    <method name="Calls">
      <arg type="s" name="calls" direction="out"/>
    </method>
    <method name="Press">
      <arg type="s" name="id" direction="in"/>
    </method>
  </interface>
</node>
"""

calls = []
sessions = []
declining = False


def portal_call(connection, sender, path, interface, method, parameters, invocation):
    args = parameters.unpack()
    if method == "CreateSession":
        calls.append({"method": method, "app_id": args[2]})
        sessions.append(args[1])
        invocation.return_value(GLib.Variant(
            "(ua{sv})", (0, {"session_id": GLib.Variant("s", args[1])})))
    elif method == "BindShortcuts":
        shortcuts = [{"id": shortcut_id, **properties} for shortcut_id, properties in args[2]]
        calls.append({"method": method, "session": args[1], "shortcuts": shortcuts})
        if declining:
            invocation.return_value(GLib.Variant("(ua{sv})", (1, {})))
            return
        bound = [(s["id"], {"description": GLib.Variant("s", s.get("description", "")),
                            "trigger_description": GLib.Variant("s", s.get("preferred_trigger", ""))})
                 for s in shortcuts]
        invocation.return_value(GLib.Variant(
            "(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})))
    else:
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))


def portal_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def kde_call(connection, sender, path, interface, method, parameters, invocation):
    args = parameters.unpack()
    calls.append({"method": method, "args": list(args)})
    if method == "setShortcut":
        invocation.return_value(GLib.Variant("(ai)", (args[1],)))
    else:
        invocation.return_value(None)


def control_call(mode, connection, sender, path, interface, method, parameters, invocation):
    if method == "Calls":
        invocation.return_value(GLib.Variant("(s)", (json.dumps(calls),)))
        return
    (shortcut_id,) = parameters.unpack()
    if mode == "portal":
        for session in sessions:
            connection.emit_signal(None, "/org/freedesktop/portal/desktop",
                                   "org.freedesktop.impl.portal.GlobalShortcuts", "Activated",
                                   GLib.Variant("(osta{sv})", (session, shortcut_id, 1, {})))
    else:
        connection.emit_signal(None, "/component/zorv_wallpaper_changer",
                               "org.kde.kglobalaccel.Component", "globalShortcutPressed",
                               GLib.Variant("(ssx)", ("zorv-wallpaper-changer", shortcut_id, 1)))
    invocation.return_value(None)


def main():
    global declining
    mode = sys.argv[1]
    declining = sys.argv[3:] == ["decline"]
    name = sys.argv[2] if mode == "portal" else "org.kde.kglobalaccel"
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if mode == "portal":
        info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0]
        connection.register_object("/org/freedesktop/portal/desktop", info, portal_call,
                                   portal_property, None)
    else:
        info = Gio.DBusNodeInfo.new_for_xml(KDE_XML).interfaces[0]
        connection.register_object("/kglobalaccel", info, kde_call, None, None)
    control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0]
    connection.register_object("/control", control,
                               lambda *args: control_call(mode, *args), None, None)

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(connection, name, Gio.BusNameOwnerFlags.NONE, acquired,
                                   lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
