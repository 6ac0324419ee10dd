"""The talvern package against the Linux build and the simulated chassis."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import sandbox  # noqa: F401  (sets TALVERN_ROOT before the library loads)

import talvern
from talvern import _library
from talvern.errors import error_for


class TriggerManagerTest(unittest.TestCase):
    def setUp(self) -> None:
        sandbox.fresh_chassis()
        self.trm = talvern.TriggerManager("alpha").__enter__()
        self.addCleanup(self.trm.__exit__, None, None, None)

    def test_context_manager_opens_and_closes_a_session(self) -> None:
        with talvern.TriggerManager("beta") as t:
            sid = t.session
            self.assertIsInstance(sid, int)
            t.reserve(1, 0)
        self.assertIsNone(t.session)
        # Closed: the ID no longer works, the reservation stays with the client.
        with self.assertRaises(talvern.SessionClosedError) as caught:
            talvern.TriggerManager("beta", session=sid).reserve(1, 1)
        self.assertEqual(caught.exception.code, -8)
        self.assertEqual(self.trm.line(1, 0).owner, "beta")

    def test_reserve_release_and_line(self) -> None:
        self.assertEqual(self.trm.line(1, 0), talvern.LineInfo(1, 0, 0, None, None))
        self.trm.reserve(1, 0)
        info = self.trm.line(1, 0)
        self.assertEqual((info.state, info.owner, info.reserved, info.routed), (1, "alpha", True, False))
        with self.assertRaises(talvern.AlreadyReservedError):
            self.trm.reserve(1, 0)
        with talvern.TriggerManager("beta") as other:
            with self.assertRaises(talvern.ReservedByOtherClientError):
                other.reserve(1, 0)
        self.trm.release(1, 0)
        self.assertFalse(self.trm.line(1, 0).reserved)
        with self.assertRaises(talvern.LineNotReservedError):
            self.trm.release(1, 0)
        for bus, line in ((4, 0), (1, 8), (-1, 0)):
            with self.assertRaises(talvern.InvalidParameterError):
                self.trm.reserve(bus, line)

    def test_reserve_many_is_all_or_none(self) -> None:
        self.trm.reserve_many([(1, 0), (2, 1)])
        self.assertEqual(self.trm.line(2, 1).owner, "alpha")
        with self.assertRaises(talvern.AlreadyReservedError) as caught:
            self.trm.reserve_many([(1, 5), (3, 3), (2, 1)])
        self.assertEqual(caught.exception.failed_index, 2)
        self.assertFalse(self.trm.line(1, 5).reserved)
        self.assertFalse(self.trm.line(3, 3).reserved)
        with self.assertRaises(talvern.InvalidParameterError) as caught:
            self.trm.reserve_many([(3, 3), (7, 0)])
        self.assertEqual(caught.exception.failed_index, 1)
        self.trm.reserve_many([])

    def test_route_and_unroute(self) -> None:
        self.trm.reserve(2, 0)
        with self.assertRaises(talvern.UnsupportedRouteError):
            self.trm.route(1, 0, 3, 0)  # not neighbours
        with self.assertRaises(talvern.LineNotReservedError):
            self.trm.route(1, 1, 2, 1)
        self.trm.route(1, 0, 2, 0)
        info = self.trm.line(2, 0)
        self.assertEqual((info.state, info.source), (2, (1, 0)))
        with self.assertRaises(talvern.ConflictingRouteError):
            self.trm.route(1, 0, 2, 0)  # the line receives that route already
        # A bridge register that will not switch off: the route stays.
        sandbox.simctl("fault", "write", "0x35", "on")
        try:
            with self.assertRaises(talvern.FailedError):
                self.trm.unroute(2, 0)
        finally:
            sandbox.simctl("fault", "write", "0x35", "off")
        self.assertTrue(self.trm.line(2, 0).routed)
        self.trm.unroute(2, 0)
        self.assertEqual(self.trm.line(2, 0).state, 1)

    def test_connection_over_two_bridges(self) -> None:
        self.trm.reserve(3, 0)
        hops = self.trm.connect(1, 0, 3, 0)
        self.assertEqual(
            hops,
            [talvern.Hop((1, 0), (2, 0), 1, False), talvern.Hop((2, 0), (3, 0), 2, False)],
        )
        middle = self.trm.line(2, 0)
        self.assertEqual((middle.owner, middle.source), ("alpha", (1, 0)))
        self.assertEqual(self.trm.line(3, 0).source, (2, 0))
        with talvern.TriggerManager("beta") as other:
            other.reserve_many([(1, 0), (1, 1)])
            # Back down from 3:0 to 1:0 only 2:0 would do, and alpha holds it.
            with self.assertRaises(talvern.ConflictingRouteError):
                other.connect(3, 0, 1, 0)
            # 1:1 is reached through 2:1: the line map from bus 3 allows 0 -> 1.
            self.assertEqual([h.dest for h in other.connect(3, 0, 1, 1)], [(2, 1), (1, 1)])
            with self.assertRaises(talvern.UnsupportedRouteError):
                other.connect(1, 1, 1, 0)
        self.trm.disconnect(3, 0)
        self.assertEqual(self.trm.line(2, 0).state, 0)
        self.assertEqual(self.trm.line(3, 0).state, 1)

    def test_clear_all(self) -> None:
        self.trm.reserve_many([(2, 0), (3, 1)])
        self.trm.route(1, 0, 2, 0)
        self.trm.connect(1, 1, 3, 1)
        self.trm.clear_all()
        for bus, line in ((2, 0), (2, 1), (3, 1)):
            self.assertEqual(self.trm.line(bus, line).state, 0)

    def test_a_session_used_from_another_process(self) -> None:
        code = (
            "import sys, talvern\n"
            "t = talvern.TriggerManager('ignored', session=int(sys.argv[1]))\n"
            "t.reserve(3, 4)\n"
            "print(t.connect(1, 4, 3, 4)[1].bridge)\n"
        )
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(p for p in [str(sandbox.REPO / "python"), env.get("PYTHONPATH", "")] if p)
        out = subprocess.run(
            [sys.executable, "-c", code, str(self.trm.session)],
            env=env, check=True, capture_output=True, text=True,
        ).stdout
        self.assertEqual(out.strip(), "2")
        # Made by the other process for this session's client.
        self.assertEqual(self.trm.line(3, 4).source, (2, 4))
        self.assertEqual(self.trm.line(2, 4).owner, "alpha")
        self.trm.disconnect(3, 4)
        self.assertFalse(self.trm.line(2, 4).reserved)

    def test_without_a_session(self) -> None:
        t = talvern.TriggerManager("gamma")
        with self.assertRaises(RuntimeError):
            t.reserve(1, 0)


HEADER = sandbox.REPO / "include" / "talvern" / "trigger_manager.h"


def header_status_codes() -> dict:
    """The TRM_ status codes as include/talvern/trigger_manager.h defines them."""
    codes = {}
    for match in re.finditer(r"^#define (TRM_\w+) \(?(-?\d+)\)?\s*$", HEADER.read_text(), re.MULTILINE):
        codes[int(match.group(2))] = match.group(1)
    return codes


class ErrorsTest(unittest.TestCase):
    def test_one_class_per_status_code_of_the_header(self) -> None:
        codes = header_status_codes()
        self.assertEqual(codes.pop(0), "TRM_SUCCESS")
        self.assertEqual(len(codes), 8, codes)
        # Every code of the header has its class, and the package knows no other.
        self.assertEqual(set(talvern.errors.ERRORS), set(codes))
        for code, name in codes.items():
            error = error_for(code, "call")
            self.assertIs(type(error), talvern.errors.ERRORS[code])
            self.assertIsInstance(error, talvern.TriggerManagerError)
            self.assertEqual((error.code, error.name), (code, name))
            self.assertIn(name, str(error))
        self.assertIs(talvern.errors.ERRORS[-8], talvern.SessionClosedError)
        unknown = error_for(-42)
        self.assertIsInstance(unknown, talvern.UnknownStatusError)
        self.assertEqual(unknown.code, -42)


class LibraryLookupTest(unittest.TestCase):
    def test_a_missing_library_says_where_it_looked(self) -> None:
        with tempfile.TemporaryDirectory() as empty:
            old = os.environ.get(talvern.LIBRARY_PATH_VARIABLE)
            os.environ[talvern.LIBRARY_PATH_VARIABLE] = empty
            try:
                with self.assertRaises(talvern.LibraryNotFoundError) as caught:
                    _library.load("TALVERNNoSuchLibrary")
            finally:
                if old is None:
                    del os.environ[talvern.LIBRARY_PATH_VARIABLE]
                else:
                    os.environ[talvern.LIBRARY_PATH_VARIABLE] = old
        message = str(caught.exception)
        self.assertIn(str(Path(empty) / _library.file_name("TALVERNNoSuchLibrary")), message)
        self.assertIn(str(sandbox.REPO / "build" / "linux" / "bin"), message)
        self.assertEqual(caught.exception.searched[0], str(Path(empty) / _library.file_name("TALVERNNoSuchLibrary")))


class ChassisTest(unittest.TestCase):
    def setUp(self) -> None:
        sandbox.fresh_chassis()

    def build_tree(self, name: str) -> None:
        subprocess.run(
            [sys.executable, str(sandbox.REPO / "sim" / "fake_pci" / "make_tree.py"),
             str(sandbox.REPO / "sim" / "fake_pci" / "trees" / (name + ".tree")), str(sandbox.ROOT)],
            check=True, stdout=subprocess.DEVNULL,
        )

    def test_count_and_root_buses_from_the_switch_driver(self) -> None:
        self.build_tree("switch_two_chassis")
        self.assertEqual(talvern.chassis.count("TALVERN", "90000104"), 2)
        self.assertEqual(
            talvern.chassis.root_bus_numbers("TALVERN", "90000104", segments=range(0, 3)),
            [[6, 8, 11], [33, 35, 38]],
        )
        self.assertEqual(talvern.chassis.root_bus_number("TALVERN", "90000104", 2, chassis=2), 38)
        with self.assertRaises(talvern.chassis.ChassisError):
            talvern.chassis.root_bus_number("TALVERN", "90000104", 1, chassis=3)

    def test_the_bridge_drivers(self) -> None:
        self.build_tree("bridge_two_bridge")
        model = bridge_model("TALVERNCh")
        self.assertEqual(talvern.chassis.count("TALVERN", model, driver="TALVERNCh"), 1)
        self.assertEqual(
            talvern.chassis.root_bus_numbers("TALVERN", model, segments=[1, 2], driver="TALVERNCh"), [[5, 10]]
        )
        self.build_tree("bridge_18slot")
        model = bridge_model("TALVERNCh8s")
        self.assertEqual(talvern.chassis.root_bus_numbers("TALVERN", model, segments=[1], driver="TALVERNCh8s"), [[5]])
        with self.assertRaises(ValueError):
            talvern.chassis.count("TALVERN", model, driver="nosuch")


def bridge_model(driver: str) -> str:
    """The model table's part number for a bridge-based driver."""
    for row in (sandbox.REPO / "chassis_switch" / "chassis_models.csv").read_text().splitlines():
        fields = row.split(",")
        if not row.startswith("#") and len(fields) == 5 and fields[4].strip() == driver:
            return fields[0]
    raise AssertionError(f"no model for {driver}")


if __name__ == "__main__":
    unittest.main()
