"""Random valid machine files for the fidelity suite: every controller kind, companions of
UHCI and OHCI controllers, PCIe root ports, PCI bridges (nested) and a second root bridge,
a controller the firmware's scan never finds, xHCI port counts, hubs up to the tier limit
with port counts, composite and USB 3 devices, and operator scripts that plug and unplug
devices during an interactive test. Each is one the emulator and both runners take."""

import random

# Devices by the speeds they can run at.
FULL_ONLY = ["usb-hub", "usb-net", "usb-audio", "usb-ccid", "usb-wacom-tablet", "usb-serial"]
HIGH = ["usb-mouse", "usb-tablet", "usb-kbd", "usb-storage", "usb-bot"]
SUPER = ["usb-storage", "usb-bot", "usb-uas"]
# Devices the firmware never sees: no keyboard, which would take the operator's keys away
# from the keyboard the firmware reads (the emulator hands them to the last one).
UNSEEN = ["usb-mouse", "usb-tablet", "usb-storage", "usb-bot", "usb-audio", "usb-ccid", "usb-hub"]
# What the operator plugs in while the interactive test waits (what the runners can plug).
PLUGGABLE = ["usb-kbd", "usb-tablet", "usb-mouse", "usb-storage"]
MAX_DEVICES = 9
MAX_HUB_CHAIN = 5


class Builder:
    """One machine being made: its bridges, controllers and the free places."""

    def __init__(self, rng, name):
        self.rng = rng
        self.name = name
        self.bridges, self.usb = [], []
        # Slot 0x10 and up stay free for the runners' volume.
        self.free_slots = list(range(2, 0x10)) + list(range(0x11, 0x1f))
        rng.shuffle(self.free_slots)
        self.devices = 0
        self.mice = 0
        self.pxb = False
        self.count = 0
        self.unseen_ids = set()

    def new_id(self, prefix):
        self.count += 1
        return f"{prefix}{self.count}"

    def place(self):
        """A bus and slot for a controller (or a set at one slot): bus 0 mostly, else
        behind new bridges. Gives (bridge id or None, slot)."""
        rng = self.rng
        if rng.random() < 0.7 or not self.free_slots:
            return None, self.free_slots.pop()
        shape = rng.choice(["root-port", "bridge", "nested", "pxb"] if not self.pxb else
                           ["root-port", "bridge", "nested"])
        if shape == "pxb":
            self.pxb = True
            pxb = self.new_id("pxb")
            self.bridges.append({"type": "pxb-pcie", "id": pxb, "pci_slot": self.free_slots.pop(), "bus_nr": 64})
            port = self.new_id("rp")
            self.bridges.append({"type": "pcie-root-port", "id": port, "pci_slot": 0, "bridge": pxb})
            return port, 0
        if shape == "root-port":
            port = self.new_id("rp")
            self.bridges.append({"type": "pcie-root-port", "id": port, "pci_slot": self.free_slots.pop()})
            return port, 0
        parent = None
        if shape == "nested":
            parent = self.new_id("rp")
            self.bridges.append({"type": "pcie-root-port", "id": parent, "pci_slot": self.free_slots.pop()})
        bridge = self.new_id("br")
        entry = {"type": "pci-bridge", "id": bridge, "pci_slot": 0 if parent else self.free_slots.pop()}
        if parent:
            entry["bridge"] = parent
        self.bridges.append(entry)
        return bridge, rng.randint(1, 6)

    def controller(self, kind, bus, slot, function=0, **keys):
        entry = {"controller": kind, "id": self.new_id(kind.split("-")[-1].rstrip("0123456789") or "c"),
                 "pci_slot": slot}
        if function:
            entry["pci_function"] = function
        if bus:
            entry["bridge"] = bus
        entry.update(keys)
        self.usb.append(entry)
        return entry

    def device(self, kinds, port):
        """A device of one of kinds at port, or None when the machine has enough."""
        if self.devices >= MAX_DEVICES:
            return None
        kinds = [kind for kind in kinds if kind != "usb-mouse" or self.mice == 0]
        kind = self.rng.choice(kinds)
        self.devices += 1
        self.mice += kind == "usb-mouse"
        return {"type": kind, "id": self.new_id("d"), "port": port}

    def hub_children(self, hub, devices, depth, unseen):
        """Devices behind a hub (they run at full speed), hubs among them up to the chain limit."""
        rng = self.rng
        ports = hub.get("ports", 8)
        for port in rng.sample(range(1, ports + 1), min(ports, rng.randint(1, 2))):
            kinds = [kind for kind in (UNSEEN if unseen else FULL_ONLY + HIGH)
                     if kind != "usb-hub" or depth < MAX_HUB_CHAIN]
            if depth < MAX_HUB_CHAIN and rng.random() < 0.3:
                kinds = ["usb-hub"]
            child = self.device(kinds, f"{hub['port']}.{port}")
            if child is None:
                return
            devices.append(child)
            if child["type"] == "usb-hub":
                if rng.random() < 0.3:
                    child["ports"] = rng.randint(2, 8)
                self.hub_children(child, devices, depth + 1, unseen)

    def chain(self, hub, devices, unseen):
        """Hubs behind hub up to five in a chain, then a device behind the last one."""
        for _ in range(MAX_HUB_CHAIN - 1):
            hub = {"type": "usb-hub", "id": self.new_id("d"), "port": f"{hub['port']}.{self.rng.randint(1, 8)}"}
            devices.append(hub)
            self.devices += 1
        kinds = [kind for kind in (UNSEEN if unseen else FULL_ONLY + HIGH) if kind != "usb-hub"]
        leaf = self.device(kinds, f"{hub['port']}.{self.rng.randint(1, 8)}") or {
            "type": "usb-tablet", "id": self.new_id("d"), "port": f"{hub['port']}.1"}
        devices.append(leaf)

    def root_devices(self, entry, kinds_of_port, ports, unseen=lambda port: False):
        """Devices on some of the root ports: kinds_of_port(port) lists what may go there;
        behind a hub on a port where unseen(port), only what UNSEEN holds."""
        rng = self.rng
        devices = []
        for port in rng.sample(range(1, ports + 1), min(ports, rng.randint(0, 3))):
            kinds = kinds_of_port(port)
            if not kinds:
                continue
            device = self.device(kinds, str(port))
            if device is None:
                break
            devices.append(device)
            if device["type"] == "usb-hub" and rng.random() < 0.25 and self.devices + MAX_HUB_CHAIN <= MAX_DEVICES + 2:
                # A chain of five hubs, the emulator's limit, with a device behind the last.
                self.chain(device, devices, unseen(port))
            elif device["type"] == "usb-hub":
                if rng.random() < 0.3:
                    device["ports"] = rng.randint(2, 8)
                self.hub_children(device, devices, 2, unseen(port))
        if devices:
            entry["devices"] = devices

    def xhci(self):
        bus, slot = self.place()
        entry = self.controller(self.rng.choice(["qemu-xhci", "nec-usb-xhci"]), bus, slot)
        p2, p3 = 4, 4
        if self.rng.random() < 0.4:
            p2, p3 = self.rng.randint(1, 8), self.rng.randint(1, 8)
            entry.update({"p2": p2, "p3": p3})
        self.root_devices(entry, lambda port: (FULL_ONLY + HIGH + SUPER) if port <= p2 else SUPER, max(p2, p3))

    def ehci_set(self):
        """An EHCI controller at function 7 with companions from function 0 on: UHCI ones,
        or an OHCI and a UHCI one; some ports may be served by none."""
        bus, slot = self.place()
        master = self.controller(self.rng.choice(["ich9-usb-ehci1", "ich9-usb-ehci2"]), bus, slot, 7)
        shape = self.rng.choice(["uhci3", "uhci2", "ohci-uhci"])
        served, unseen = set(), set()
        companions = [("ich9-usb-uhci1", 0), ("ich9-usb-uhci2", 2), ("ich9-usb-uhci3", 4)]
        if shape == "uhci2":
            companions = companions[:2]
        elif shape == "ohci-uhci":
            companions = [("pci-ohci", 0), ("ich9-usb-uhci4", 3)]
        for function, (kind, first) in enumerate(companions):
            self.controller(kind, bus, slot, function, masterbus=master["id"], firstport=first)
            ports = set(range(first + 1, first + (3 if kind == "pci-ohci" else 2) + 1))
            served |= ports
            if kind == "pci-ohci":
                unseen |= ports
        self.root_devices(master, lambda port: FULL_ONLY + HIGH + ["usb-uas"] if port in served else
                          HIGH + ["usb-uas"], 6, lambda port: port in unseen)

    def plain_ehci(self):
        bus, slot = self.place()
        self.root_devices(self.controller("usb-ehci", bus, slot), lambda port: HIGH + ["usb-uas"], 6)

    def uhci(self):
        bus, slot = self.place()
        kind = self.rng.choice(["piix3-usb-uhci", "piix4-usb-uhci", "ich9-usb-uhci5", "ich9-usb-uhci6"])
        self.root_devices(self.controller(kind, bus, slot), lambda port: FULL_ONLY + HIGH, 2)

    def ohci(self):
        bus, slot = self.place()
        self.root_devices(self.controller("pci-ohci", bus, slot), lambda port: UNSEEN, 3, lambda port: True)

    def unseen(self):
        """An EHCI controller at function 7 with nothing at function 0: never found."""
        if not self.free_slots:
            return
        entry = self.controller("ich9-usb-ehci1", None, self.free_slots.pop(), 7)
        self.unseen_ids.add(entry["id"])
        self.root_devices(entry, lambda port: [kind for kind in UNSEEN if kind in HIGH], 6)

    def script(self):
        """Plugs onto free root ports of controllers with a driver, and maybe an unplug of a
        device on a root port, while the interactive test waits at its second prompt."""
        rng = self.rng
        steps = []
        for entry in self.usb:
            kind = entry["controller"]
            if "masterbus" in entry or kind == "pci-ohci" or entry["id"] in self.unseen_ids or rng.random() < 0.5:
                continue
            if "xhci" in kind:
                ports, kinds = entry.get("p2", 4), PLUGGABLE
            elif "ehci" in kind:
                ports, kinds = 6, ["usb-kbd", "usb-tablet", "usb-storage"]  # high speed: no companion needed
            else:
                ports, kinds = 2, ["usb-kbd", "usb-tablet", "usb-mouse"]
            taken = {device["port"] for device in entry.get("devices", [])}
            free = [port for port in range(1, ports + 1) if str(port) not in taken]
            if free:
                steps.append(f"plug {rng.choice(kinds)} {self.new_id('hp')} {rng.choice(free)} {entry['id']}")
        for entry in self.usb:
            for device in entry.get("devices", []):
                if "." not in device["port"] and device["type"] != "usb-hub" and rng.random() < 0.15:
                    steps.append(f"unplug {device['id']}")
                    break
        if not steps:
            return None
        lines = ['on "MESSAGE number=1006" press enter', f'on "MESSAGE number=1007" {steps[0]}'] + steps[1:]
        return "\n".join(lines + ["press enter"]) + "\n"


def machine(rng, name):
    """A machine file and its operator script (or None)."""
    builder = Builder(rng, name)
    makers = [builder.xhci, builder.xhci, builder.ehci_set, builder.plain_ehci, builder.uhci, builder.ohci,
              builder.unseen]
    for _ in range(rng.randint(1, 4)):
        rng.choice(makers)()
    if not any("devices" in entry for entry in builder.usb):
        builder.xhci()
    script = builder.script() if rng.random() < 0.3 else None
    machine_file = {"description": f"generated machine {name}", "smbios": {"baseboard_product": name}}
    if builder.bridges:
        machine_file["pci_bridges"] = builder.bridges
    machine_file["usb"] = builder.usb
    return machine_file, script


def machines(count, seed):
    """count machines from seed, each (name, machine file, script)."""
    rng = random.Random(seed)
    made = []
    for number in range(count):
        name = f"Gen{seed}x{number}"
        machine_file, script = machine(rng, name)
        made.append((name, machine_file, script))
    return made
