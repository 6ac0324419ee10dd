"""talvern.state(): the whole trigger state through the public read call, and
the package's copies of the C interface checked against the headers."""

from __future__ import annotations

import ctypes
import re
import unittest
from pathlib import Path

import sandbox  # noqa: F401  (sets TALVERN_ROOT before the library loads)

import talvern
from talvern import trigger_state as state_module
from talvern import trigger_manager

INCLUDE = sandbox.REPO / "include" / "talvern"


class StateTest(unittest.TestCase):
    def setUp(self) -> None:
        sandbox.fresh_chassis()

    def test_no_state_yet_is_reported_and_not_created(self) -> None:
        s = talvern.state()
        self.assertEqual((s.origin, s.reason), ("missing", "cache file does not exist"))
        self.assertEqual((s.clients, s.sessions, s.lines), ({}, {}, {}))
        self.assertFalse(Path(s.state_file).exists())

    def test_a_consistent_picture_of_what_the_calls_left(self) -> None:
        with talvern.TriggerManager("alpha") as alpha, talvern.TriggerManager("beta") as beta:
            alpha.reserve(3, 0)
            alpha.connect(1, 0, 3, 0)
            beta.reserve(2, 6)
            beta.route(1, 6, 2, 6)
            s = talvern.state()
            self.assertEqual(s.origin, "current")
            self.assertEqual(s.clients, {0: "alpha", 1: "beta"})
            self.assertEqual(s.sessions, {alpha.session: 0, beta.session: 1})
            self.assertEqual(s.valid_buses, (1, 2, 3))
            middle = s.lines[(2, 0)]
            self.assertEqual((middle.owner, middle.source, middle.bridge, middle.intermediate),
                             ("alpha", (1, 0), 1, True))
            self.assertEqual((s.lines[(3, 0)].source, s.lines[(3, 0)].bridge), ((2, 0), 2))
            self.assertEqual((s.lines[(2, 6)].owner_client, s.lines[(2, 6)].source), (1, (1, 6)))
            self.assertFalse(s.lines[(1, 0)].reserved)
            # Every line agrees with what the line call says about it.
            for (bus, line), entry in s.lines.items():
                info = alpha.line(bus, line)
                self.assertEqual((entry.owner, entry.source), (info.owner, info.source), (bus, line))
            self.assertEqual(s.bridge_count, 2)
            self.assertEqual(s.bridges[0], talvern.BridgeRegisters(1, 0x00, 0x41))
            self.assertEqual(s.system_module.model, "Simulated SM")
            self.assertIn((1, 2), [(r.source_bus, r.dest_bus) for r in s.bridge_records])
            # Looking is no change, and opens no session.
            again = talvern.state()
            self.assertEqual(again, s)
            alpha.release(3, 0)
            self.assertNotEqual(talvern.state().change_hash, s.change_hash)


class InterfaceTest(unittest.TestCase):
    """What the package repeats of the C headers, compared with them."""

    def test_structure_layout_matches_the_header(self) -> None:
        text = (INCLUDE / "trigger_state.h").read_text()
        offsets = re.findall(r"offsetof\(TALVERN_TriggerState, (\w+)\) == (\d+)", text)
        self.assertGreater(len(offsets), 10)
        for field, offset in offsets:
            self.assertEqual(getattr(state_module._TriggerState, field).offset, int(offset), field)
        size = re.search(r"sizeof\(TALVERN_TriggerState\) == (\d+)", text)
        self.assertEqual(ctypes.sizeof(state_module._TriggerState), int(size.group(1)))
        version = re.search(r"#define TALVERN_TRIG_STATE_VERSION (\d+)", text)
        self.assertEqual(int(version.group(1)), 1, "a new version: extend _TriggerState")
        origins = dict(
            (int(v), n.lower()) for n, v in re.findall(r"#define TALVERN_TRIG_STATE_(\w+) (\d+)\s", text)
            if n != "VERSION"
        )
        self.assertEqual(origins, state_module.ORIGINS)

    def test_every_export_is_bound_with_the_headers_argument_count(self) -> None:
        text = (INCLUDE / "trigger_manager.h").read_text()
        typedefs = {
            name: [a for a in args.split(",") if a.strip()]
            for name, args in re.findall(r"typedef int32_t\(TALVERN_CALL\* (\w+)_Fn\)\(([^)]*)\);", text)
        }
        signatures = trigger_manager._signatures()
        self.assertEqual(set(typedefs), set(signatures))
        for name, args in typedefs.items():
            self.assertEqual(len(signatures[name]), len(args), name)


if __name__ == "__main__":
    unittest.main()
