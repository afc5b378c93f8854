#!/usr/bin/python3
# A tray host of the test's own on an independent D-Bus implementation
# (libdbus through dbus-python), on the test's private bus.
#   watcher ADDRESS [nohost] - owns org.kde.StatusNotifierWatcher; prints
#       "ready", then "registered <service>" for every item that registers.
#       With "nohost" it reports that no tray host is registered.
#   probe ADDRESS SERVICE    - reads the item and its menu and prints them as
#       one JSON line, then clicks the icon (Activate) and the menu item
#       labelled "Выход", as a host does.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, host):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.host = host

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierItem(self, service):
        print("registered", service, flush=True)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if prop == "IsStatusNotifierHostRegistered":
            return dbus.Boolean(self.host)
        if prop == "ProtocolVersion":
            return dbus.Int32(0)
        raise dbus.exceptions.DBusException("no such property " + prop,
                                            name="org.freedesktop.DBus.Error.UnknownProperty")


def watcher(address, host):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName(WATCHER, bus)
    w = Watcher(bus, host)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, w


def probe(address, service):
    bus = dbus.bus.BusConnection(address)
    item = bus.get_object(service, "/StatusNotifierItem")
    props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
    pixmaps = props.Get(ITEM, "IconPixmap")
    w, h, data = pixmaps[0]
    out = {
        "title": str(props.Get(ITEM, "Title")),
        "tooltip": str(props.Get(ITEM, "ToolTip")[2]),
        "menu_path": str(props.Get(ITEM, "Menu")),
        "icon": [int(w), int(h), len(data), [int(b) for b in data[:4]]],
    }
    menu = bus.get_object(service, str(props.Get(ITEM, "Menu")))
    revision, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    items = []
    for child in layout[2]:
        cid, cprops = int(child[0]), dict(child[1])
        items.append({"id": cid, "label": str(cprops.get("label", "")), "type": str(cprops.get("type", ""))})
    out["items"] = items
    out["version"] = int(dbus.Interface(menu, "org.freedesktop.DBus.Properties").Get(MENU, "Version"))
    print(json.dumps(out, ensure_ascii=False), flush=True)
    item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
    quit_id = next(i["id"] for i in items if i["label"] == "Выход")
    menu.Event(dbus.Int32(quit_id), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
    print("done", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "watcher":
        watcher(sys.argv[2], len(sys.argv) < 4 or sys.argv[3] != "nohost")
    elif sys.argv[1] == "probe":
        probe(sys.argv[2], sys.argv[3])
    else:
        sys.exit(2)
