"""Machine files for the QEMU runner: the checks made before anything boots, and the
emulator's arguments for the USB controllers, devices and SMBIOS table a file describes.

The simulated firmware reads the same files (sim/machine.cpp) and refuses the same
mistakes with the same key named."""

import os
import struct

# Controller models: family and the number of root ports the emulator gives them.
CONTROLLERS = {
    "qemu-xhci": ("xhci", 4),
    "nec-usb-xhci": ("xhci", 4),
    "usb-ehci": ("ehci", 6),
    "ich9-usb-ehci1": ("ehci", 6),
    "ich9-usb-ehci2": ("ehci", 6),
    "ich9-usb-uhci1": ("uhci", 2),
    "ich9-usb-uhci2": ("uhci", 2),
    "ich9-usb-uhci3": ("uhci", 2),
    "ich9-usb-uhci4": ("uhci", 2),
    "ich9-usb-uhci5": ("uhci", 2),
    "ich9-usb-uhci6": ("uhci", 2),
    "piix3-usb-uhci": ("uhci", 2),
    "piix4-usb-uhci": ("uhci", 2),
    "pci-ohci": ("ohci", 3),
}
DEVICES = ("usb-mouse", "usb-tablet", "usb-kbd", "usb-hub", "usb-storage", "usb-net", "usb-serial", "usb-audio",
           "usb-ccid", "usb-wacom-tablet", "usb-bot", "usb-uas", "custom", "usb2-hub")
# Devices only the simulated firmware has.
SIMULATED_ONLY = ("custom", "usb2-hub")
HUBS = ("usb-hub", "usb2-hub")
SUPER_SPEED = ("usb-storage", "usb-bot", "usb-uas")
CONTROLLER_KEYS = ("controller", "id", "pci_slot", "pci_function", "multifunction", "masterbus", "firstport",
                   "devices", "bridge", "p2", "p3")
DEVICE_KEYS = ("type", "id", "bus", "port", "interfaces", "ports")
HUB_PORTS = 8
# Controllers that take a masterbus, and those it may name.
COMPANIONS = ("ich9-usb-uhci1", "ich9-usb-uhci2", "ich9-usb-uhci3", "ich9-usb-uhci4", "ich9-usb-uhci5",
              "ich9-usb-uhci6", "pci-ohci")
COMPANION_MASTERS = ("ich9-usb-ehci1", "ich9-usb-ehci2")
BRIDGES = ("pcie-root-port", "pci-bridge", "pxb-pcie")
BRIDGE_KEYS = ("type", "id", "pci_slot", "pci_function", "bridge", "bus_nr")
SMBIOS_KEYS = ("system_manufacturer", "system_product", "system_family", "baseboard_manufacturer",
               "baseboard_product", "smbios_entry_point")
# The simulated firmware's strings for keys a machine file leaves out.
SMBIOS_DEFAULTS = {
    "system_manufacturer": "Quelmar",
    "system_product": "Quelmar Machine",
    "system_family": "QuelmarFamily",
    "baseboard_manufacturer": "Quelmar",
    "baseboard_product": "QuelmarBoard",
}


class MachineError(Exception):
    pass


def controller_id(controller, index):
    return controller.get("id", f"usb-bus{index}")


def controller_slot(controller, index):
    """(slot, function) of a controller; the default slot is 2 + its place in the list on
    bus 0, slot 0 behind a bridge."""
    default = 0 if "bridge" in controller else 2 + index
    return controller.get("pci_slot", default), controller.get("pci_function", 0)


def root_ports(controller):
    """The emulator's root ports of a controller: an xHCI controller's larger port count."""
    family, ports = CONTROLLERS[controller["controller"]]
    if family == "xhci":
        return max(controller.get("p2", 4), controller.get("p3", 4))
    return ports


def _number(where, value, key, low, high):
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise MachineError(f"\"{key}\" of {where} must be a number from {low} to {high}")


def _check_ports(where, text, root_ports):
    parts = text.split(".")
    if len(parts) > 6 or not all(part.isascii() and part.isdigit() and len(part) <= 3 for part in parts):
        raise MachineError(f"\"port\" of {where}: bad port \"{text}\"")
    for depth, part in enumerate(parts):
        limit = root_ports if depth == 0 else HUB_PORTS
        if not 1 <= int(part) <= limit:
            raise MachineError(f"\"port\" of {where}: port \"{text}\" out of range (root ports 1 to {root_ports}, "
                               f"hub ports 1 to {HUB_PORTS})")


def _check_entry(entry, where, keys, model_key, models, noun):
    """An entry that must be an object of known keys naming a known model; gives the model."""
    if not isinstance(entry, dict):
        raise MachineError(f"{where} must be an object")
    for key in entry:
        if key not in keys:
            raise MachineError(f"unknown key \"{key}\" in {where}")
    kind = entry.get(model_key)
    if kind is None:
        raise MachineError(f"{where} needs \"{model_key}\"")
    if not isinstance(kind, str) or kind not in models:
        raise MachineError(f"\"{model_key}\" of {where}: unknown {noun} model \"{kind}\"")
    return kind


def check_device(device, where, root_ports=None, controller=None, earlier=()):
    """A device of the machine file, or of an operator's plug: its keys and model; with
    its controller and the devices listed before it, what the emulator refuses of its port."""
    kind = _check_entry(device, where, DEVICE_KEYS, "type", DEVICES, "device")
    if "interfaces" in device and kind != "custom":
        raise MachineError(f"\"interfaces\" of {where}: only custom devices take an interface list")
    if "ports" in device:
        if kind not in HUBS:
            raise MachineError(f"\"ports\" of {where}: only hubs take a port count")
        _number(where, device["ports"], "ports", 1, HUB_PORTS)
    if "port" in device and root_ports is not None:
        port = device["port"]
        if isinstance(port, bool) or not isinstance(port, (int, str)):
            raise MachineError(f"\"port\" of {where} must be a string such as \"2\" or \"3.2\"")
        _check_ports(where, str(port), root_ports)
        if controller is not None:
            _check_port_place(where, kind, str(port), controller, earlier)


def _check_port_place(where, kind, port, controller, earlier):
    """A hub port beyond the hub's count, an xHCI port without the USB 2 part the device
    needs."""
    parts = port.split(".")
    if len(parts) > 1:
        parent = ".".join(parts[:-1])
        for hub in earlier:
            if str(hub.get("port", "")) == parent and "ports" in hub and int(parts[-1]) > hub["ports"]:
                raise MachineError(f"\"port\" of {where}: port \"{port}\" is beyond the {hub['ports']} ports of "
                                   f"hub \"{hub.get('id', '')}\"")
        return
    if CONTROLLERS[controller["controller"]][0] != "xhci":
        return
    p2, p3 = controller.get("p2", 4), controller.get("p3", 4)
    if p2 < int(parts[0]) <= p3 and kind not in SUPER_SPEED:
        raise MachineError(f"\"port\" of {where}: port {parts[0]} has no USB 2 part (\"p2\" is {p2}), and {kind} "
                           f"cannot run at super speed")


def check_bridges(bridges):
    """The "pci_bridges" list: models, keys, ids, parents named before them."""
    if not isinstance(bridges, list):
        raise MachineError("\"pci_bridges\" must be a list of bridges")
    ids, buses = {}, {}
    for index, bridge in enumerate(bridges):
        where = f"pci bridge {index}"
        if not isinstance(bridge, dict):
            raise MachineError(f"{where} must be an object")
        for key in bridge:
            if key not in BRIDGE_KEYS:
                raise MachineError(f"unknown key \"{key}\" in {where}")
        if "type" not in bridge:
            raise MachineError(f"{where} needs \"type\"")
        if bridge["type"] not in BRIDGES:
            raise MachineError(f"\"type\" of {where}: unknown bridge model \"{bridge['type']}\"")
        if "id" not in bridge:
            raise MachineError(f"{where} needs \"id\"")
        name = bridge["id"]
        if not isinstance(name, str) or not name or "." in name or "," in name:
            raise MachineError(f"\"id\" of {where} must be a name without dots or commas")
        if "pci_slot" not in bridge:
            raise MachineError(f"{where} needs \"pci_slot\"")
        _number(where, bridge["pci_slot"], "pci_slot", 0, 31)
        if "pci_function" in bridge:
            _number(where, bridge["pci_function"], "pci_function", 0, 7)
        if "bridge" in bridge:
            if not isinstance(bridge["bridge"], str):
                raise MachineError(f"\"bridge\" in {where} must be a string")
            if bridge["type"] == "pxb-pcie":
                raise MachineError(f"\"bridge\" of {where}: a pxb-pcie sits on bus 0")
        if bridge["type"] == "pxb-pcie":
            if "bus_nr" not in bridge:
                raise MachineError(f"{where} needs \"bus_nr\"")
            _number(where, bridge["bus_nr"], "bus_nr", 16, 254)
        elif "bus_nr" in bridge:
            raise MachineError(f"\"bus_nr\" of {where}: only a pxb-pcie takes a bus number")
        if name in ids:
            raise MachineError(f"\"id\" of {where}: \"{name}\" is also pci bridge {ids[name]}'s")
        if "bus_nr" in bridge and bridge["bus_nr"] in buses:
            raise MachineError(f"\"bus_nr\" of {where}: bus {bridge['bus_nr']} is also pci bridge "
                               f"{buses[bridge['bus_nr']]}'s")
        ids[name] = index
        if "bus_nr" in bridge:
            buses[bridge["bus_nr"]] = index


def _check_places(usb, bridges):
    """Bridges named, places the q35 machine keeps, places taken twice, multifunction."""
    by_id = {bridge["id"]: bridge for bridge in bridges}
    items = []  # (where, bus, slot, function, multifunction)
    for index, bridge in enumerate(bridges):
        where = f"pci bridge {index}"
        parent = bridge.get("bridge")
        if parent is not None and parent not in [earlier["id"] for earlier in bridges[:index]]:
            raise MachineError(f"\"bridge\" of {where}: \"{parent}\" names no bridge before it")
        items.append((where, parent, bridge["pci_slot"], bridge.get("pci_function", 0), None))
    for index, controller in enumerate(usb):
        where = f"usb controller {index}"
        if controller_id(controller, index) in by_id:
            raise MachineError(f"\"id\" of {where}: \"{controller_id(controller, index)}\" is also a pci bridge's")
        parent = controller.get("bridge")
        if parent is not None:
            if parent not in by_id:
                raise MachineError(f"\"bridge\" of {where}: \"{parent}\" names no bridge")
            if by_id[parent]["type"] == "pxb-pcie":
                raise MachineError(f"\"bridge\" of {where}: \"{parent}\" is a pxb-pcie, whose bus holds bridges only")
        slot, function = controller_slot(controller, index)
        items.append((where, parent, slot, function, controller.get("multifunction")))
    for number, (where, bus, slot, function, multifunction) in enumerate(items):
        behind = by_id.get(bus)
        if behind is None and slot == 0:
            raise MachineError(f"\"pci_slot\" of {where}: slot 0 of bus 0 is the machine's host bridge (on q35 and on virt)")
        if behind is None and slot == 31 and function in (0, 2, 3):
            raise MachineError(f"\"pci_slot\" of {where}: slot 31 function {function} of bus 0 is the q35 "
                               f"machine's own device")
        if behind is not None and behind["type"] == "pcie-root-port" and slot != 0:
            raise MachineError(f"\"pci_slot\" of {where}: the bus of PCIe root port \"{bus}\" holds slot 0 only")
        others = False
        for other_number, other in enumerate(items):
            if other_number == number or other[1] != bus or other[2] != slot:
                continue
            others = True
            if other_number < number and other[3] == function:
                raise MachineError(f"\"pci_slot\" and \"pci_function\" of {where}: slot {slot} function {function} "
                                   f"is taken by {other[0]}")
        if function == 0 and multifunction is False and others:
            raise MachineError(f"\"multifunction\" of {where}: false at function 0 of a slot that holds other "
                               f"functions")


def check_usb(usb, bridges=()):
    """The "usb" list: models, keys, slots and companions."""
    if not isinstance(usb, list):
        raise MachineError("\"usb\" must be a list of controllers")
    for index, controller in enumerate(usb):
        where = f"usb controller {index}"
        kind = _check_entry(controller, where, CONTROLLER_KEYS, "controller", CONTROLLERS, "controller")
        name = controller_id(controller, index)
        if not isinstance(name, str) or not name or "." in name or "," in name:
            raise MachineError(f"\"id\" of {where} must be a name without dots or commas")
        if "pci_slot" in controller:
            _number(where, controller["pci_slot"], "pci_slot", 0, 31)
        if "bridge" in controller and not isinstance(controller["bridge"], str):
            raise MachineError(f"\"bridge\" in {where} must be a string")
        for key in ("p2", "p3"):
            if key in controller:
                if CONTROLLERS[kind][0] != "xhci":
                    raise MachineError(f"\"{key}\" of {where}: only xHCI controllers take port counts")
                _number(where, controller[key], key, 1, 15)
        if "pci_function" in controller:
            _number(where, controller["pci_function"], "pci_function", 0, 7)
        if "multifunction" in controller and not isinstance(controller["multifunction"], bool):
            raise MachineError(f"\"multifunction\" of {where} must be true or false")
        if "firstport" in controller and "masterbus" not in controller:
            raise MachineError(f"\"firstport\" of {where} needs \"masterbus\"")
        if "firstport" in controller:
            _number(where, controller["firstport"], "firstport", 0, 5)
        devices = controller.get("devices") or []
        if not isinstance(devices, list):
            raise MachineError(f"\"devices\" of {where} must be a list")
        if "masterbus" in controller and devices:
            master = controller["masterbus"]
            master_name = master[:-2] if isinstance(master, str) and master.endswith(".0") else master
            raise MachineError(f"\"devices\" of {where}: a companion's devices hang on its EHCI "
                               f"controller's ports (\"{master_name}\")")
        for number, device in enumerate(devices):
            check_device(device, f"device {number} of {where}", root_ports(controller), controller, devices[:number])
            bus = device.get("bus")
            if bus is not None and bus not in (name, name + ".0"):
                raise MachineError(f"\"bus\" of device {number} of {where} names another controller")
    _check_places(usb, list(bridges))
    ids = {}
    for index, controller in enumerate(usb):
        name = controller_id(controller, index)
        if name in ids:
            raise MachineError(f"\"id\" of usb controller {index}: \"{name}\" is also usb controller {ids[name]}'s")
        ids[name] = index
    for index, controller in enumerate(usb):
        where = f"usb controller {index}"
        family, ports = CONTROLLERS[controller["controller"]]
        if "masterbus" not in controller:
            continue
        if family not in ("uhci", "ohci"):
            raise MachineError(f"\"masterbus\" of {where}: only UHCI and OHCI controllers serve as companions")
        if controller["controller"] not in COMPANIONS:
            raise MachineError(f"\"masterbus\" of {where}: {controller['controller']} takes no masterbus "
                               f"(ich9-usb-uhci1 to 6 and pci-ohci do)")
        master = controller["masterbus"]
        master_name = master[:-2] if isinstance(master, str) and master.endswith(".0") else master
        if (not isinstance(master_name, str) or master_name not in ids
                or CONTROLLERS[usb[ids[master_name]]["controller"]][0] != "ehci"):
            raise MachineError(f"\"masterbus\" of {where}: \"{master}\" names no EHCI controller")
        master_kind = usb[ids[master_name]]["controller"]
        if master_kind not in COMPANION_MASTERS:
            raise MachineError(f"\"masterbus\" of {where}: \"{master}\" is a {master_kind}, which takes no companions "
                               f"(ich9-usb-ehci1 and 2 do)")
        _number(where, controller.get("firstport", 0), "firstport", 0, CONTROLLERS[master_kind][1] - ports)
    # Companions of one EHCI controller must not share its ports.
    served = {}
    for index, controller in enumerate(usb):
        if "masterbus" not in controller:
            continue
        master = controller["masterbus"]
        master = master[:-2] if master.endswith(".0") else master
        first = controller.get("firstport", 0)
        for port in range(first, first + CONTROLLERS[controller["controller"]][1]):
            if (master, port) in served:
                raise MachineError(f"\"firstport\" of usb controller {index}: port {port} of {master!r} is "
                                   f"served by usb controller {served[(master, port)]}")
            served[(master, port)] = index


def check_smbios(smbios):
    if smbios is None:
        return
    if not isinstance(smbios, dict):
        raise MachineError("\"smbios\" must be an object or null")
    for key, value in smbios.items():
        if key not in SMBIOS_KEYS:
            raise MachineError(f"unknown key \"{key}\" in \"smbios\"")
        if not isinstance(value, str):
            raise MachineError(f"\"{key}\" in \"smbios\" must be a string")
    if smbios.get("smbios_entry_point", "2.1") not in ("2.1", "3.0"):
        raise MachineError("\"smbios_entry_point\" in \"smbios\" must be \"2.1\" or \"3.0\"")


def check(machine):
    """Raises MachineError naming the key of the first mistake."""
    bridges = machine.get("pci_bridges") or []
    if "pci_bridges" in machine:
        check_bridges(machine["pci_bridges"])
    if "usb" in machine or bridges:
        check_usb(machine.get("usb") or [], bridges)
    if "smbios" in machine:
        check_smbios(machine["smbios"])


def check_plug(machine, bus):
    """Refuses a hot-plug onto a controller the firmware has no driver for: an OHCI
    controller's interrupt then goes unanswered and the firmware stops."""
    for index, controller in enumerate(machine.get("usb") or []):
        name = controller_id(controller, index)
        if bus in (name, name + ".0") and CONTROLLERS[controller["controller"]][0] == "ohci":
            raise MachineError(f"no hot-plug onto {controller['controller']} {name!r}: the firmware has no "
                               f"driver for it and stops when a device comes")


def check_unplugs(machine, actions):
    """Refuses an unplug the emulator cannot survive: a usb-hub on an EHCI controller's port
    (so on a companion) with devices behind it aborts it. Actions are ("plug", type, id,
    port, bus) and ("unplug", id) in script order; gives the index of the refused one and
    the message, or None."""
    usb = machine.get("usb") or []
    names = {}
    for index, controller in enumerate(usb):
        names[controller_id(controller, index)] = controller
    present = []  # [id, type, bus, port]
    for index, controller in enumerate(usb):
        for number, device in enumerate(controller.get("devices") or []):
            present.append([device.get("id", ""), device["type"], controller_id(controller, index),
                            str(device.get("port", ""))])

    def bus_of(name):
        if not name and usb:
            return controller_id(usb[0], 0)
        name = name[:-2] if name.endswith(".0") else name
        return name if name in names else None

    for number, action in enumerate(actions):
        if action[0] == "plug":
            _, kind, device_id, port, bus = action
            if bus_of(bus) is not None:
                present.append([device_id, kind, bus_of(bus), str(port)])
            continue
        hub = next((device for device in present if device[0] == action[1]), None)
        if hub is None:
            continue
        behind = any(device[2] == hub[2] and device[3].startswith(hub[3] + ".") for device in present)
        if hub[1] == "usb-hub" and CONTROLLERS[names[hub[2]]["controller"]][0] == "ehci" and behind:
            return number, (f"no unplug of hub \"{hub[0]}\" with devices behind it on a companion's port (of "
                            f"\"{hub[2]}\"): the emulator aborts; unplug the devices behind it first")
        present = [device for device in present
                   if not (device[2] == hub[2] and (device[3] == hub[3] or device[3].startswith(hub[3] + ".")))]
    return None


# ---- The emulator's arguments ----

def bus_name(bus):
    """The emulator's bus of a controller: "xhci" and "xhci.0" both name xhci.0."""
    return bus if "." in bus else bus + ".0"


def storage_image(work, device_id):
    """A small blank disk behind a storage device."""
    path = os.path.join(work, f"storage-{device_id}.img")
    with open(path, "wb") as handle:
        handle.truncate(1024 * 1024)
    return path


def device_backend(kind, device_id, work):
    """(arguments before the device, further properties of the device, arguments after
    it) for a model that needs a backend: a disk, a character device or an audio device."""
    if kind == "usb-storage":
        drive = f"drive-{device_id}"
        return (["-drive", f"file={qemu_value(storage_image(work, drive))},format=raw,if=none,id={drive}"],
                f",drive={drive}", [])
    if kind in ("usb-bot", "usb-uas"):
        drive = f"drive-{device_id}"
        return (["-drive", f"file={qemu_value(storage_image(work, drive))},format=raw,if=none,id={drive}"], "",
                ["-device", f"scsi-hd,bus={device_id}.0,drive={drive}"])
    if kind == "usb-serial":
        return (["-chardev", f"null,id=chr-{device_id}"], f",chardev=chr-{device_id}", [])
    if kind == "usb-audio":
        return (["-audiodev", f"none,id=snd-{device_id}"], f",audiodev=snd-{device_id}", [])
    return [], "", []


def usb_device(usb, bus, work, count):
    """The arguments of a machine file's USB device present at power-on."""
    kind = usb.get("type")
    if kind is None:
        raise MachineError("a USB device of the machine file has no type")
    if kind in SIMULATED_ONLY:
        raise MachineError(f"{kind} USB devices exist only in the simulated firmware, not on the emulator")
    device_id = usb.get("id", f"dev{count}")
    before, properties, after = device_backend(kind, device_id, work)
    text = f"{kind},bus={bus_name(usb.get('bus', bus))},id={device_id}"
    if "port" in usb:
        text += f",port={usb['port']}"
    if "ports" in usb:
        text += f",ports={usb['ports']}"
    return before + ["-device", text + properties] + after


def usb_arguments(machine, work):
    """The bridges, controllers and their devices, and the slots they take on bus 0."""
    usb = machine.get("usb") or []
    bridges = machine.get("pci_bridges") or []
    command, used_slots = [], set()
    # The functions of each slot of each bus (None: bus 0), for the multifunction bit.
    functions = {}
    for bridge in bridges:
        functions.setdefault((bridge.get("bridge"), bridge["pci_slot"]), []).append(bridge.get("pci_function", 0))
    for index, controller in enumerate(usb):
        slot, function = controller_slot(controller, index)
        functions.setdefault((controller.get("bridge"), slot), []).append(function)

    def place(bus, slot, function, multifunction=None):
        if bus is None:
            used_slots.add(slot)
        text = f"bus={bus or 'pcie.0'},addr={slot:#x}.{function:x}"
        if multifunction is None:
            multifunction = len(functions[(bus, slot)]) > 1 or None
        return text + {True: ",multifunction=on", False: ",multifunction=off", None: ""}[multifunction]

    # Bridges in the file's order (a bridge names one before it), each with a chassis of
    # its own.
    for number, bridge in enumerate(bridges):
        kind = bridge["type"]
        text = f"{kind},id={bridge['id']}," + place(bridge.get("bridge"), bridge["pci_slot"],
                                                     bridge.get("pci_function", 0))
        if kind == "pcie-root-port":
            text += f",chassis={number + 1},slot={number + 1}"
        elif kind == "pci-bridge":
            text += f",chassis_nr={number + 1}"
        else:
            text += f",bus_nr={bridge['bus_nr']}"
        command += ["-device", text]
    # A companion names its EHCI controller's bus, which must exist before it.
    order = sorted(range(len(usb)), key=lambda index: "masterbus" in usb[index])
    for index in order:
        controller = usb[index]
        kind = controller["controller"]
        name = controller_id(controller, index)
        slot, function = controller_slot(controller, index)
        text = f"{kind},id={name}," + place(controller.get("bridge"), slot, function,
                                            controller.get("multifunction"))
        for key in ("p2", "p3"):
            if key in controller:
                text += f",{key}={controller[key]}"
        if "masterbus" in controller:
            text += f",masterbus={bus_name(controller['masterbus'])},firstport={controller.get('firstport', 0)}"
        command += ["-device", text]
    # Devices after every controller: a full-speed device on an EHCI port goes to the
    # companion that serves the port, which must be there when the device attaches.
    for index, controller in enumerate(usb):
        for usb_ in controller.get("devices") or []:
            command += usb_device(usb_, f"{controller_id(controller, index)}.0", work, len(command))
    return command, used_slots


def _structure(kind, handle, fields, strings):
    """One SMBIOS structure; an empty string is no string (number 0)."""
    numbered = []
    formatted = bytearray()
    for field in fields:
        if isinstance(field, str):
            if field:
                numbered.append(field.encode("utf-8"))
                formatted.append(len(numbered))
            else:
                formatted.append(0)
        else:
            formatted += field
    data = bytes([kind, 4 + len(formatted)]) + struct.pack("<H", handle) + bytes(formatted)
    data += b"".join(text + b"\0" for text in numbered) if numbered else b"\0"
    return data + b"\0"


def smbios_structures(smbios):
    """Raw type 1 and type 2 structures, as the simulated firmware builds them."""
    value = lambda key: smbios.get(key, SMBIOS_DEFAULTS[key])  # noqa: E731
    system = _structure(1, 0x0100, [value("system_manufacturer"), value("system_product"), "1.0", "",
                                    bytes(range(0x51, 0x61)), b"\x06", "", value("system_family")], None)
    board = _structure(2, 0x0200, [value("baseboard_manufacturer"), value("baseboard_product"), "1.0", "",
                                   b"\x00\x01\x00\x00\x03\x0a\x00"], None)
    return system, board


def smbios_arguments(machine, work, entry_point_option=True):
    """The emulator's SMBIOS options: the table's strings, its entry point, and raw
    structures where a string is empty (the emulator's options cannot say "no string").
    Without entry_point_option the machine chooses the entry point itself (Arm's virt
    machine always publishes the 3.x one)."""
    smbios = machine.get("smbios", {})
    if smbios is None:
        return []
    command = []
    if entry_point_option and smbios.get("smbios_entry_point", "2.1") == "3.0":
        command += ["-machine", "smbios-entry-point-type=64"]
    fields = [(key, table, name) for key, table, name in (
        ("system_manufacturer", 1, "manufacturer"), ("system_product", 1, "product"),
        ("system_family", 1, "family"), ("baseboard_manufacturer", 2, "manufacturer"),
        ("baseboard_product", 2, "product"))]
    raw = [table for key, table, _ in fields if smbios.get(key, SMBIOS_DEFAULTS[key]) == ""]
    structures = smbios_structures(smbios)
    for table in (1, 2):
        if table in raw:
            path = os.path.join(work, f"smbios-type{table}.bin")
            with open(path, "wb") as handle:
                handle.write(structures[table - 1])
            command += ["-smbios", f"file={qemu_value(path)}"]
            continue
        values = [f"{name}={qemu_value(smbios.get(key, SMBIOS_DEFAULTS[key]))}"
                  for key, number, name in fields if number == table]
        command += ["-smbios", f"type={table}," + ",".join(values)]
    return command


# ---- What the emulator can hold and take ----
#
# Both runners refuse these before anything boots, with the same text (the simulator's
# runner in tools/sim_runner.cpp): a name the emulator's option syntax could read as
# more than a name, and a machine beyond the emulator's limits (docs/machine-file.md).

NAME_CHARACTERS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")
NAME_LENGTH = 20
# Devices, hubs included, one controller gives addresses to: an xHCI controller has 64
# device slots; a UHCI or EHCI bus 127 addresses.
DEVICES_PER_CONTROLLER = {"xhci": 64, "ehci": 127, "uhci": 127, "ohci": 127}
FAMILY_NAMES = {"xhci": "xHCI", "ehci": "EHCI", "uhci": "UHCI", "ohci": "OHCI"}
HUB_CHAIN = 5  # hubs in a chain below a root port
# Characters a FAT name cannot hold, and the path separators.
VOLUME_NAME_FORBIDDEN = frozenset('"*:<>?|')


def check_name(where, key, value):
    """A device or controller name that the emulator takes as one identifier and nothing
    more: a letter, then letters, digits, '-' or '_', at most NAME_LENGTH characters."""
    if (not isinstance(value, str) or not value or len(value) > NAME_LENGTH or not value[0].isascii()
            or not value[0].isalpha() or not set(value) <= NAME_CHARACTERS):
        shown = f"\"{value}\"" if isinstance(value, str) else "a " + type(value).__name__
        raise MachineError(f"\"{key}\" of {where} must be a name of a letter, then letters, digits, '-' or '_', "
                           f"at most {NAME_LENGTH} characters, not {shown}")


def check_limits(machine):
    """Names the emulator takes, and the devices a controller and a hub chain can hold.
    Called after check(), so the list's shape is known."""
    for index, controller in enumerate(machine.get("usb") or []):
        where = f"usb controller {index}"
        check_name(where, "id", controller_id(controller, index))
        family = CONTROLLERS[controller["controller"]][0]
        devices = controller.get("devices") or []
        for number, device in enumerate(devices):
            device_where = f"device {number} of {where}"
            if "id" in device:
                check_name(device_where, "id", device["id"])
            port = str(device.get("port", "1"))
            if device["type"] == "usb-hub" and port.count(".") >= HUB_CHAIN:
                raise MachineError(f"\"port\" of {device_where}: a hub at {port} would be hub number "
                                   f"{port.count('.') + 1} in a chain; the emulator takes {HUB_CHAIN}")
        limit = DEVICES_PER_CONTROLLER[family]
        if len(devices) > limit:
            raise MachineError(f"\"devices\" of {where}: {len(devices)} devices, hubs included; the emulator's "
                               f"{FAMILY_NAMES[family]} controller holds at most {limit}")


def check_volume_name(name, what):
    """A volume path of the runners' files: it stays on the volume and holds only what a
    FAT name can. Gives its folders and name."""
    bad = sorted(VOLUME_NAME_FORBIDDEN & set(name)) + sorted({f"0x{ord(ch):02X}" for ch in name if ord(ch) < 0x20})
    if bad:
        raise MachineError(f"{what} \"{name}\" holds {' '.join(bad)}, which no FAT name can")
    path = name.replace("\\", "/")
    parts = [part for part in path.split("/") if part not in ("", ".")]
    if not parts or ".." in parts:
        raise MachineError(f"{what} \"{name}\" leads off the volume (a '..' or no name)")
    return parts if path.startswith("/") else ["EFI", "BOOT"] + parts


def qemu_value(text):
    """A value of one of the emulator's comma-separated options: its commas doubled, so
    that it stays one value."""
    return str(text).replace(",", ",,")


def check_step(machine, action):
    """An operator's plug or unplug: a device model, names and a port the emulator takes
    as nothing but themselves (they go into QMP commands)."""
    names = [controller_id(controller, index) for index, controller in enumerate(machine.get("usb") or [])]
    if action[0] == "plug":
        _, kind, device_id, port, bus = action
        if kind not in DEVICES or kind in SIMULATED_ONLY:
            raise MachineError(f"plug: unknown device model \"{kind}\" "
                               f"({', '.join(name for name in DEVICES if name not in SIMULATED_ONLY)})")
        check_name("the plug", "id", device_id)
        parts = port.split(".")
        if len(parts) > 6 or not all(part.isascii() and part.isdigit() and len(part) <= 3 for part in parts):
            raise MachineError(f"plug: bad port \"{port}\" (a root port, then hub ports, such as 2 or 3.1)")
        check_name("the plug", "bus", bus[:-2] if bus.endswith(".0") else bus)
        check_plug(machine, bus)
    elif action[0] == "unplug":
        check_name("the unplug", "id", action[1])
        if action[1] in names:
            raise MachineError(f"unplug: \"{action[1]}\" is a controller, not a device")
