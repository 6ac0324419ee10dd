#!/usr/bin/env python3
"""Writes a sysfs-shaped PCI tree from a short description.

    make_tree.py DESCRIPTION ROOT [--models CSV]

creates ROOT/sys/devices/pciDDDD:BB/... (real directories, nested as the
description's indentation nests the devices) and ROOT/sys/bus/pci/devices/
with relative symbolic links to them, each device holding the files vendor,
device, subsystem_vendor, subsystem_device, revision and, when given, label.
An existing ROOT/sys is replaced.

A description line is one device; indentation makes it a child of the device
above it with less indentation:

    ADDRESS VENDOR:DEVICE [sub=SUBVENDOR:SUBDEVICE | sub=model:PART] [rev=RR] [label="TEXT"]

ADDRESS is DDDD:BB:DD.F; IDs are hex. sub=model:PART takes the subsystem
identifiers of the model table row with that part number, so the trees follow
the table when the maker edits it. '#' starts a comment.
"""
import argparse
import csv
import os
import re
import shlex
import shutil
import sys

ADDRESS = re.compile(r"^[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-1][0-9a-fA-F]\.[0-7]$")
DEFAULT_MODELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "chassis_switch",
                              "chassis_models.csv")


class TreeError(Exception):
    pass


def read_models(path):
    models = {}
    with open(path, newline="") as f:
        rows = [line for line in f if line.strip() and not line.lstrip().startswith("#")]
    for row in csv.DictReader(rows):
        models[row["part_number"]] = (int(row["subsystem_vendor_id"], 16), int(row["subsystem_id"], 16))
    return models


def hex_id(text, what, lineno):
    if not re.fullmatch(r"[0-9a-fA-F]{1,4}", text):
        raise TreeError("line %d: %s '%s' is not a hex ID of up to four digits" % (lineno, what, text))
    return int(text, 16)


def parse(description, models):
    devices = []  # (indent, address, fields, parent index)
    stack = []    # (indent, index)
    with open(description) as f:
        lines = f.read().splitlines()
    for lineno, raw in enumerate(lines, 1):
        words = shlex.split(raw, comments=True)
        if not words:
            continue
        indent = len(raw) - len(raw.lstrip(" "))
        if len(words) < 2 or not ADDRESS.match(words[0]) or ":" not in words[1]:
            raise TreeError("line %d: expected 'ADDRESS VENDOR:DEVICE ...', found '%s'" % (lineno, raw.strip()))
        vendor, device = words[1].split(":", 1)
        fields = {"vendor": hex_id(vendor, "vendor", lineno), "device": hex_id(device, "device", lineno),
                  "subsystem_vendor": 0, "subsystem_device": 0, "revision": 0, "label": None}
        for word in words[2:]:
            key, _, value = word.partition("=")
            if key == "sub" and value.startswith("model:"):
                part = value[len("model:"):]
                if part not in models:
                    raise TreeError("line %d: part number %s is not in the model table" % (lineno, part))
                fields["subsystem_vendor"], fields["subsystem_device"] = models[part]
            elif key == "sub" and ":" in value:
                sv, sd = value.split(":", 1)
                fields["subsystem_vendor"] = hex_id(sv, "subsystem vendor", lineno)
                fields["subsystem_device"] = hex_id(sd, "subsystem device", lineno)
            elif key == "rev":
                fields["revision"] = int(value, 16) & 0xFF
            elif key == "label":
                fields["label"] = value
            else:
                raise TreeError("line %d: unknown setting '%s'" % (lineno, word))
        while stack and stack[-1][0] >= indent:
            stack.pop()
        parent = stack[-1][1] if stack else None
        devices.append((words[0].lower(), fields, parent))
        stack.append((indent, len(devices) - 1))
    return devices


def write(devices, root):
    sys_dir = os.path.join(root, "sys")
    if os.path.lexists(sys_dir):
        shutil.rmtree(sys_dir)
    links = os.path.join(sys_dir, "bus", "pci", "devices")
    os.makedirs(links)
    paths = []
    for address, fields, parent in devices:
        if parent is None:
            base = os.path.join(sys_dir, "devices", "pci" + address[:7])
        else:
            base = paths[parent]
        path = os.path.join(base, address)
        os.makedirs(path)
        paths.append(path)
        for name in ("vendor", "device", "subsystem_vendor", "subsystem_device"):
            with open(os.path.join(path, name), "w") as f:
                f.write("0x%04x\n" % fields[name])
        with open(os.path.join(path, "revision"), "w") as f:
            f.write("0x%02x\n" % fields["revision"])
        if fields["label"] is not None:
            with open(os.path.join(path, "label"), "w") as f:
                f.write(fields["label"] + "\n")
        link = os.path.join(links, address)
        if os.path.lexists(link):
            raise TreeError("address %s appears twice" % address)
        os.symlink(os.path.relpath(path, links), link)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("description")
    parser.add_argument("root")
    parser.add_argument("--models", default=DEFAULT_MODELS)
    args = parser.parse_args()
    try:
        write(parse(args.description, read_models(args.models)), args.root)
    except (TreeError, OSError, KeyError, ValueError) as e:
        print("make_tree.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
