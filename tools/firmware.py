"""The emulated machine and firmware of each architecture that ./quelmar vm boots: the
emulator, its machine, the firmware code and variable store with and without Secure
Boot, and the name the firmware looks for as the boot file.

IA32 and X64 boot q35 with OVMF, AA64 the virt machine with AAVMF. The IA32 firmware
exists only in a build with Secure Boot, which needs SMM: it boots that way either way,
and its empty store leaves Secure Boot off. Arm's virt machine has no SMM; its store is
plain flash.
"""

import collections

import machine_file

OVMF = "/usr/share/OVMF"
AAVMF = "/usr/share/AAVMF"

# machine: the emulator's machine arguments; code, store: the firmware and its empty
# store; secure_machine, secure_code, test_store: the same with Secure Boot enforcing,
# test_store the distribution's store that trusts its test key (None: the store is
# enrolled by QuelmarEnroll.efi, see secure_boot.py); memory in MiB; entry_point_option:
# the machine takes the emulator's choice of SMBIOS entry point; host_bridge_slot: a PCI
# slot of the root bus that the machine's host bridge holds, all of its functions, which
# a machine file cannot give a controller (None: left to the emulator to refuse);
# serial_keys: the machine has no keyboard of its own, so the operator's keys go over
# the serial console (serial_console.py).
Arch = collections.namedtuple(
    "Arch", "emulator machine code store secure_machine secure_code test_store boot_file memory "
    "entry_point_option host_bridge_slot serial_keys")

_Q35_SMM = ["-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on"]

ARCHES = {
    "ia32": Arch("qemu-system-i386", _Q35_SMM, f"{OVMF}/OVMF32_CODE_4M.secboot.fd", f"{OVMF}/OVMF32_VARS_4M.fd",
                 _Q35_SMM, f"{OVMF}/OVMF32_CODE_4M.secboot.fd", None, "BOOTIA32.EFI", 256, True, None, False),
    "x64": Arch("qemu-system-x86_64", ["-machine", "q35"], f"{OVMF}/OVMF_CODE_4M.fd", f"{OVMF}/OVMF_VARS_4M.fd",
                _Q35_SMM, f"{OVMF}/OVMF_CODE_4M.snakeoil.fd", f"{OVMF}/OVMF_VARS_4M.snakeoil.fd", "BOOTX64.EFI",
                256, True, None, False),
    # -cpu max: every feature the emulator has. The virt machine always publishes the
    # SMBIOS 3.x entry point, its host bridge sits in slot 0, and it has no keyboard.
    "aa64": Arch("qemu-system-aarch64", ["-machine", "virt", "-cpu", "max"], f"{AAVMF}/AAVMF_CODE.fd",
                 f"{AAVMF}/AAVMF_VARS.fd", ["-machine", "virt", "-cpu", "max"], f"{AAVMF}/AAVMF_CODE.snakeoil.fd",
                 f"{AAVMF}/AAVMF_VARS.snakeoil.fd", "BOOTAA64.EFI", 512, False, 0, True),
}
NAMES = tuple(ARCHES)


def firmware_arguments(arch, vars_path, secure_boot=False):
    """The emulator, its machine, memory, firmware code and the variable store at vars_path."""
    entry = ARCHES[arch]
    machine, code = (entry.secure_machine, entry.secure_code) if secure_boot else (entry.machine, entry.code)
    # splash-time=1000: the boot manager waits one second for a key before it boots
    # (AAVMF waits five otherwise, OVMF none). The wait is idle, no processor time, and
    # gives a hub's ports, which the firmware enumerates on a timer, the time that the
    # firmware's filling of an empty variable store gave them: from the settled store
    # (settled_store.py) a map taken at once missed a keyboard behind a hub on X64.
    return [entry.emulator] + machine + [
        "-m", str(entry.memory), "-boot", "menu=on,splash-time=1000",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={machine_file.qemu_value(code)}",
        "-drive", f"if=pflash,format=raw,unit=1,file={machine_file.qemu_value(vars_path)}"]


def check_machine(arch, machine):
    """Refuses, naming the key, a machine file the architecture's machine cannot take."""
    slot = ARCHES[arch].host_bridge_slot
    if slot is None:
        return
    for index, controller in enumerate(machine.get("usb") or []):
        if controller.get("bridge") is None and machine_file.controller_slot(controller, index)[0] == slot:
            raise machine_file.MachineError(
                f"\"pci_slot\" of usb controller {index}: slot {slot} holds the host bridge of the {arch.upper()} "
                f"machine ({ARCHES[arch].machine[1]}); give the controller another slot")
