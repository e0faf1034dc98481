"""The command line as the build calls it: what it writes, and that a refused
contract prints its faults and writes nothing."""

import contextlib
import io
import os

from generator.cli import main
from tests.support import HEAD, SchemaFolder


class CommandLineTest(SchemaFolder):
    def run_main(self, *argv):
        """The exit code and what the run printed on standard error."""
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            code = main(list(argv))
        return code, self.relative(err.getvalue())

    def test_writes_the_contracts_files(self):
        b = self.write("B.schema", "contract teste\nunit B_Intf\nexpect records 1\nrecord TB\n")
        c = self.write("C.schema", "contract outro\nunit C_Intf\nexpect records 1\nrecord TC\n")
        a = self.write("A.schema", HEAD + "uses B_Intf C_Intf\nexpect records 1\nrecord TA\n  C record TC\n")
        out = os.path.join(self.folder, "out")
        # The imports may stand anywhere among the units.
        self.assertEqual(self.run_main("--out", out, b, "--import", c, a, "--contract", "teste"), (0, ""))
        self.assertEqual(sorted(os.listdir(out)), ["A_Intf.cpp", "A_Intf.h", "A_Intf_Fwd.h", "B_Intf.cpp", "B_Intf.h",
                                                   "B_Intf_Fwd.h", "Contract.cpp", "Contract.h"])
        with open(os.path.join(out, "Contract.h"), encoding="utf-8") as f:
            self.assertIn('kContractUnits{"B_Intf", "A_Intf"};', f.read())

    def test_a_refused_contract_prints_every_fault_and_writes_nothing(self):
        a = self.write("A.schema", HEAD + "expect records 2\nrecord TA\n  X Inteiro\nrecord TB\n  Y list LY\n")
        out = os.path.join(self.folder, "out")
        self.assertEqual(self.run_main("--out", out, a), (1, (
            "A.schema:5: error: unknown type 'Inteiro' (a nested or enumerated type is written 'record X', "
            "'list X' or 'enum X')\n")))
        a = self.write("A.schema", HEAD + "expect records 2\nrecord TA\n  X list LX\nrecord TB\n  Y list LY\n")
        self.assertEqual(self.run_main("--out", out, a), (1, (
            "A.schema:5: error: field TA.X: unresolved type name 'LX'\n"
            "A.schema:7: error: field TB.Y: unresolved type name 'LY'\n")))
        self.assertFalse(os.path.exists(out))

    def test_a_run_without_a_contract_name(self):
        out = os.path.join(self.folder, "out")
        self.assertEqual(self.run_main("--out", out),
                         (1, "contractgen: error: no contract name (give --contract or at least one schema)\n"))
        self.assertFalse(os.path.exists(out))

    def test_a_file_generated_as_it_was_keeps_its_time(self):
        b = self.write("B.schema", "contract teste\nunit B_Intf\nexpect records 1\nrecord TB\n")
        a = self.write("A.schema", HEAD + "uses B_Intf\nexpect records 1\nrecord TA\n  B record TB\n")
        out = os.path.join(self.folder, "out")
        self.assertEqual(self.run_main("--out", out, b, a), (0, ""))
        names = sorted(os.listdir(out))
        for name in names:
            os.utime(os.path.join(out, name), (1000000000, 1000000000))
        with open(os.path.join(out, "B_Intf.cpp"), "a", encoding="utf-8") as f:
            f.write("// changed by hand\n")
        # A field more in A_Intf changes its header and its source; a file
        # changed by hand is written again.
        self.write("A.schema", HEAD + "uses B_Intf\nexpect records 1\nrecord TA\n  B record TB\n  N Integer\n")
        self.assertEqual(self.run_main("--out", out, b, a), (0, ""))
        written = [n for n in names if os.stat(os.path.join(out, n)).st_mtime != 1000000000]
        self.assertEqual(written, ["A_Intf.cpp", "A_Intf.h", "B_Intf.cpp"])
        with open(os.path.join(out, "B_Intf.cpp"), encoding="utf-8") as f:
            self.assertNotIn("changed by hand", f.read())
