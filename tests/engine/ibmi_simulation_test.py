#!/usr/bin/python3
"""The simulated IBM i `system` command on its own, outside the test host."""

import hashlib
import json
import os
import subprocess
import tempfile
import unittest

SYSTEM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "ibmi", "system")

BATCH = [
    ["-v", "-q", "crtlib QLKPKGTMP"],
    ["-v", "clrlib QLKPKGTMP"],
    ["-v", "-q", "dltlib INSTBOX"],
    None,  # the copy command names the stream file
    ["-v", "-q", "RSTLIB SAVLIB(KORVALD) DEV(*SAVF) SAVF(QLKPKGTMP/QLKPKG) RSTLIB(INSTBOX)"],
    ["-v", "-q", "CHGCMD CMD(INSTBOX/QLKINSTALL) PRDLIB(INSTBOX)"],
]
INSTALL = ["-s", "INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/my app') ADMINPORT(7000)"]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class SimulatedSystem(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        self.state = os.path.join(root, "state")
        self.joblog = os.path.join(root, "quillark_install.pdf")
        self.folder = os.path.join(root, "tmp", "quillark")
        os.makedirs(self.folder)
        self.package = os.path.join(self.folder, "quillark-7.6.1.savf")
        self.content = os.urandom(5000)
        with open(self.package, "wb") as f:
            f.write(self.content)
        self.control({"interval": 0})

    def tearDown(self):
        self.dir.cleanup()

    def control(self, settings):
        os.makedirs(self.state, exist_ok=True)
        with open(os.path.join(self.state, "control.json"), "w") as f:
            json.dump(settings, f)

    def run_system(self, argv):
        env = dict(os.environ, QUILLARK_TEST_STATE=self.state, QUILLARK_IBMI_JOBLOG=self.joblog)
        return subprocess.run([SYSTEM] + argv, cwd=self.folder, env=env, capture_output=True,
                              timeout=60)

    def copy_command(self, path=None):
        return ["-v", "CPYFRMSTMF FROMSTMF('%s') TOMBR('/QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE') "
                "MBROPT(*REPLACE)" % (path or self.package)]

    def prepare(self):
        results = []
        for argv in BATCH:
            results.append(self.run_system(argv or self.copy_command()))
        return results

    def test_first_install(self):
        results = self.prepare()
        self.assertEqual([r.returncode for r in results], [0, 0, 255, 0, 0, 0])
        self.assertEqual(results[0].stdout, b"crtlib QLKPKGTMP\n")
        self.assertEqual(results[1].stdout,
                         b"clrlib QLKPKGTMP\nCPC2103: Library QLKPKGTMP cleared.\n")
        self.assertEqual(results[2].stderr, b"CPF2110: Library INSTBOX not found.\n")
        self.assertEqual(
            read_bytes(os.path.join(self.state, "QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE")),
            self.content)
        install = self.run_system(INSTALL)
        self.assertEqual(install.returncode, 0)
        self.assertEqual(install.stderr, b"")
        self.assertIn(b"step 6 of 6", install.stdout)
        log = read_bytes(self.joblog)
        self.assertTrue(log.startswith(b"%PDF-1.4\n"))
        self.assertIn(b"IFSPATH('/www/my app')", log)

        lines = read_bytes(os.path.join(self.state, "calls.jsonl")).splitlines()
        calls = [json.loads(line) for line in lines]
        self.assertEqual([c["argv"] for c in calls], [a or self.copy_command() for a in BATCH]
                         + [INSTALL])
        self.assertTrue(all(c["cwd"] == self.folder for c in calls))
        self.assertEqual(read_bytes(os.path.join(self.state, "calls", "0006")),
                         b"".join(a.encode() + b"\0" for a in INSTALL))

    def test_second_install(self):
        self.prepare()
        results = self.prepare()
        self.assertEqual(results[0].stderr, b"CPF2111: Library QLKPKGTMP already exists.\n")
        self.assertEqual([r.returncode for r in results], [255, 0, 0, 0, 0, 0])

    def test_missing_objects(self):
        cases = [
            (["clrlib NOLIB"], b"CPF2110: Library NOLIB not found.\n"),
            (["DLTLIB NOLIB"], b"CPF2110: Library NOLIB not found.\n"),
            (self.copy_command("/nowhere/x.savf"),
             b"CPFA0A9: Object not found.  Object is /nowhere/x.savf.\n"),
            (self.copy_command(), b"CPF9810: Library QLKPKGTMP not found.\n"),
            (BATCH[4], b"CPF9812: File QLKPKG in library QLKPKGTMP not found.\n"),
            (BATCH[5], b"CPF9801: Object QLKINSTALL in library INSTBOX not found.\n"),
            (INSTALL, b"CPD0030: Command QLKINSTALL in library INSTBOX not found.\n"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                r = self.run_system(argv)
                self.assertEqual(r.returncode, 255)
                self.assertEqual(r.stderr, message)

    def test_damaged_upload_refused(self):
        with open(os.path.join(self.state, "expected.sha256"), "w") as f:
            f.write(hashlib.sha256(self.content[:-1]).hexdigest())
        results = self.prepare()
        self.assertEqual(results[3].returncode, 255)
        self.assertIn(b"CPF2817", results[3].stderr)
        with open(os.path.join(self.state, "expected.sha256"), "w") as f:
            f.write(hashlib.sha256(self.content).hexdigest() + "\n")
        self.assertEqual(self.run_system(self.copy_command()).returncode, 0)

    def test_install_behaviours(self):
        self.prepare()
        self.control({"interval": 0, "errors": 2, "html": True, "invalid_utf8": True,
                      "large": 3 * 1024 * 1024, "large_stream": "stderr", "joblog": False})
        r = self.run_system(INSTALL)
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stderr.startswith(b"CPF9898: Installation step 1 reported a problem.\n"
                                            b"CPF9898: Installation step 2 reported a problem.\n"))
        self.assertEqual(len(r.stderr), 2 * 49 + 3 * 1024 * 1024)
        self.assertIn(b"<script>", r.stdout)
        self.assertIn(b"bad \xff\xfe bytes\n", r.stdout)
        self.assertFalse(os.path.exists(self.joblog))


if __name__ == "__main__":
    unittest.main()
