"""The release zip as an operator gets it: made by scripts/package.sh,
unpacked into a fresh Wine prefix, and run from there.

run_package_test.sh makes the zip in TAVIK_PACKAGE_DIR and runs this
through scripts/with-wine.sh, which gives the fresh prefix. CMake passes
TAVIK_SOURCE_DIR, TAVIK_BUILD_DIR, TAVIK_VERSION and TAVIK_PROBE.
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile
import zlib

from pe_file import PeFile

SOURCE = pathlib.Path(os.environ["TAVIK_SOURCE_DIR"])
BUILD = pathlib.Path(os.environ["TAVIK_BUILD_DIR"])
VERSION = os.environ["TAVIK_VERSION"]
PROBE = os.environ["TAVIK_PROBE"]
NAME = f"TavikHook-{VERSION}-win32"
BINARIES = {"TavikHook.dll": "TavikHook", "tavikctl.exe": "tavikctl", "host/tavikhost.exe": "tavikhost"}
TEXT_FILES = ("CHANGELOG.txt", "README.txt", "TavikHook.ini", "host/README.txt", "host/sample-day.ini",
              "host/sample-day.scenario")
WINDOWS_7_TO_11 = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll", "version.dll",
               "ws2_32.dll", "bcrypt.dll"}


def package(out, build=BUILD):
    done = subprocess.run(["scripts/package.sh", "--build", str(build), "--out", str(out)], cwd=SOURCE,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise AssertionError(f"scripts/package.sh failed:\n{done.stdout}")
    return out / f"{NAME}.zip", out / f"{NAME}-symbols.zip"


def entries(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


class UnpackedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = pathlib.Path(os.environ["TAVIK_PACKAGE_DIR"])
        cls.zip_path, cls.symbols_path = out / f"{NAME}.zip", out / f"{NAME}-symbols.zip"
        cls.files = entries(cls.zip_path)
        cls.symbols = entries(cls.symbols_path)
        prefix = pathlib.Path(os.environ["WINEPREFIX"])
        cls.folder = prefix / "drive_c" / "TavikHook"
        if cls.folder.exists():
            raise AssertionError(f"{prefix} is not a fresh Wine prefix")
        with zipfile.ZipFile(cls.zip_path) as archive:
            archive.extractall(cls.folder)

    def wine(self, *command, code=0):
        # Files, not pipes: the first window starts Wine's desktop process,
        # which inherits the handles and would hold a pipe open long after.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(["wine", *command], cwd=self.folder, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, timeout=120)
            out.seek(0)
            err.seek(0)
            output = out.read().decode(errors="replace").replace("\r", "")
            errors = err.read().decode(errors="replace")
        self.assertEqual(done.returncode, code, f"{' '.join(command)}:\n{output}{errors}")
        return output

    def probe(self, *arguments):
        return self.wine(PROBE, *arguments)

    def test_zip_holds_the_release_and_nothing_else(self):
        with zipfile.ZipFile(self.zip_path) as archive:
            infos = archive.infolist()
        names = [info.filename for info in infos]
        self.assertEqual(names, sorted(BINARIES.keys() | set(TEXT_FILES)))
        self.assertEqual(len({info.date_time for info in infos}), 1, "every entry carries the same time")
        for info in infos:
            mode = info.external_attr >> 16
            self.assertEqual(mode, 0o100755 if info.filename in BINARIES else 0o100644, info.filename)
        self.assertEqual(sorted(self.symbols), sorted(name + ".debug" for name in BINARIES))
        sums = (self.zip_path.parent / "SHA256SUMS").read_text().split("\n")
        self.assertRegex(sums[0], rf"^[0-9a-f]{{64}}  {NAME}\.zip$")
        self.assertRegex(sums[1], rf"^[0-9a-f]{{64}}  {NAME}-symbols\.zip$")
        # The main zip downloaded alone checks without a FAILED line, as README.txt shows.
        with tempfile.TemporaryDirectory() as alone:
            shutil.copy(self.zip_path, alone)
            shutil.copy(self.zip_path.parent / "SHA256SUMS", alone)
            done = subprocess.run(["sha256sum", "-c", "--ignore-missing", "SHA256SUMS"], cwd=alone, capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, f"{NAME}.zip: OK\n", ""))
        self.assertIn(b"sha256sum -c --ignore-missing SHA256SUMS", b" ".join(self.files["README.txt"].split()))

    def test_version_resources_carry_the_cmake_version(self):
        for name, internal in BINARIES.items():
            with self.subTest(name):
                fields = dict(line.split("=", 1) for line in self.probe("version", name.replace("/", "\\")).split("\n")
                              if "=" in line)
                self.assertEqual(fields.get("FileVersion"), VERSION)
                self.assertEqual(fields.get("ProductVersion"), VERSION)
                self.assertEqual(fields.get("FixedFileVersion"), VERSION + ".0")
                self.assertEqual(fields.get("FixedProductVersion"), VERSION + ".0")
                self.assertEqual(fields.get("ProductName"), "TavikHook")
                self.assertEqual(fields.get("OriginalFilename"), pathlib.PurePosixPath(name).name)
                self.assertEqual(fields.get("InternalName"), internal)
                self.assertTrue(fields.get("FileDescription", "").startswith("TavikHook"), fields)
                self.assertEqual(fields.get("FileType"), "2" if name.endswith(".dll") else "1")

    def test_programs_run_as_invoker_on_windows_7_to_11(self):
        for name in ("tavikctl.exe", "host/tavikhost.exe"):
            with self.subTest(name):
                manifest = ElementTree.fromstring(self.probe("manifest", name.replace("/", "\\")))
                levels = [e.get("level") for e in manifest.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
                self.assertEqual(levels, ["asInvoker"])
                supported = {e.get("Id") for e in manifest.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
                self.assertEqual(supported, WINDOWS_7_TO_11)

    def test_programs_tell_their_version_and_the_dll_s(self):
        self.assertEqual(self.wine("tavikctl.exe", "--version"), f"tavikctl {VERSION}\n")
        self.assertEqual(self.wine("host\\tavikhost.exe", "--version"), f"tavikhost {VERSION}\n")
        status = self.wine("tavikctl.exe", "status")
        self.assertEqual(status.split("\n")[0], f"Hook DLL:          C:\\TavikHook\\TavikHook.dll, version {VERSION}")
        # Any other DLL in its place is told apart.
        other = self.wine("tavikctl.exe", "status", "--dll", "CHANGELOG.txt")
        self.assertIn("CHANGELOG.txt  (no version resource)", other.split("\n")[0])

    def test_sample_settings_check_clean_and_limit_nothing(self):
        report = self.wine("tavikctl.exe", "check")
        self.assertIn("Settings file: C:\\TavikHook\\TavikHook.ini", report)
        self.assertEqual(report.count("= 0, no limit"), 3, report)
        self.assertIn("LogFile = \"\"  (not set)", report)
        self.assertIn("ExceptIp1 is missing: nobody is excepted", report)
        self.assertTrue(report.endswith("No warnings.\n"), report)
        # Its own megabyte lines uncommented: each rules beside its byte key
        # of 0, which is a note, not a warning.
        text = (self.folder / "TavikHook.ini").read_bytes().decode("ascii")
        megabytes = text.replace(";TotalFlowLimitMB=", "TotalFlowLimitMB=").replace(";DownloadFlowLimitMB=",
                                                                                    "DownloadFlowLimitMB=")
        self.assertNotEqual(megabytes, text)
        (self.folder / "megabytes.ini").write_bytes(megabytes.encode("ascii"))
        report = self.wine("tavikctl.exe", "check", "--ini", "megabytes.ini")
        self.assertIn("note: TotalFlowLimit = 0 is not used: TotalFlowLimitMB = \"1000000\" rules the total limit", report)
        self.assertIn("note: DownloadFlowLimit = 0 is not used: DownloadFlowLimitMB = \"50000\" rules the download limit",
                      report)
        self.assertTrue(report.endswith("No warnings.\n"), report)

    def test_unpacked_host_replays_a_day_with_the_unpacked_dll(self):
        day = self.wine("host\\tavikhost.exe", "replay", "host\\sample-day.scenario", "--dll", "TavikHook.dll",
                        "--ini", "host\\sample-day.ini")
        self.assertIn('upload-request conn=2 -> 2 refuse reply="Daily upload volume used up."', day)
        self.assertIn("[TavikHook] Upload Flow Reach 550000000, Subsequence Upload Command Will Be Blocked", day)
        self.assertIn("upload-request conn=3 -> 0 continue", day, "the excepted client passes")
        self.assertIn("[TavikHook] Rest All Counters", day, "the next day resets")
        # The same day under the shipped settings: nothing is refused.
        shipped = self.wine("host\\tavikhost.exe", "replay", "host\\sample-day.scenario", "--dll", "TavikHook.dll",
                            "--ini", "TavikHook.ini")
        self.assertGreater(shipped.count("-> 0 continue"), 20)
        self.assertNotRegex(shipped, r"\b[1-9]\d* refuse")

    def test_text_files_are_ascii_with_crlf_line_ends(self):
        for name in TEXT_FILES:
            with self.subTest(name):
                text = self.files[name]
                self.assertTrue(text.endswith(b"\r\n"))
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), "a line ends in a bare LF")
                self.assertEqual(text.count(b"\r"), text.count(b"\r\n"), "a stray CR")
                text.decode("ascii")

    def test_guides_name_only_what_the_zip_holds(self):
        # The Linux main job and the repository's Markdown stay out; every
        # section a guide points to is one of its own headings.
        for name in ("README.txt", "host/README.txt"):
            with self.subTest(name):
                text = self.files[name].decode("ascii").replace("\r\n", "\n")
                for foreign in ("scripts/", "build/serve", "serve.sh", "ctl.sh", "tools/README.md", "README.md"):
                    self.assertNotIn(foreign, text)
                # Headings are underlined, or below the second level a line
                # of its own between empty ones.
                lines = [""] + text.split("\n") + [""]
                titles = {line for before, line, after in zip(lines, lines[1:], lines[2:]) if line.strip() and (
                    re.fullmatch(r"=+|-+", after) and len(after) == len(line) or before == after == "")}
                pointers = re.findall(r'section "([^"\n]+)"', text)
                if name == "README.txt":
                    self.assertIn("TAVIKCTL.EXE: THE OPERATORS' TOOL", pointers)
                for title in pointers:
                    self.assertIn(title, titles, "a pointer to no section of its own")

    def test_guide_holds_what_operators_asked_for(self):
        # Parts of README.md that sit outside its marked blocks never reach
        # the server.
        text = " ".join(self.files["README.txt"].decode("ascii").split())
        for phrase in ("It is not a new crossing", "schtasks /Create /SC DAILY /ST 00:05",
                       "Without NEWNAME, TavikHook.log becomes TavikHook-YYYYMMDD-HHMMSS.log beside it"):
            with self.subTest(phrase):
                self.assertIn(phrase, text)

    def test_no_path_of_the_build_machine_in_any_file(self):
        paths = {str(SOURCE), str(SOURCE.resolve()), str(BUILD), str(BUILD.resolve())}
        needles = set()
        for path in paths:
            for form in (path, "Z:" + path.replace("/", "\\")):
                needles |= {form.encode(), form.encode("utf-16-le")}
        for name, data in list(self.files.items()) + list(self.symbols.items()):
            for needle in needles:
                self.assertNotIn(needle, data, f"{name} holds {needle!r}")

    def test_binaries_are_stripped_and_link_their_debug_files(self):
        for name in BINARIES:
            with self.subTest(name):
                image = PeFile(self.files[name])
                # The string table stays, for the long name of .gnu_debuglink.
                self.assertEqual(image.symbol_count, 0, "COFF symbols are left")
                self.assertFalse([s for s in image.sections if s.startswith(".debug")])
                debug = self.symbols[name + ".debug"]
                self.assertEqual(image.debug_link(), (pathlib.PurePosixPath(name).name + ".debug", zlib.crc32(debug)))
                self.assertIn(".debug_info", PeFile(debug).sections)

    def test_dll_exports_only_handle_event_hook_and_imports_only_windows_dlls(self):
        image = PeFile(self.files["TavikHook.dll"])
        self.assertEqual(image.machine, 0x14C)
        self.assertTrue(image.characteristics & 0x2000, "a DLL")
        _, base, named, functions = image.exports()
        self.assertEqual((named, functions, base), ([(1, "HandleEventHook")], 1, 1))
        self.assertLessEqual({n.lower() for n in image.imports()},
                             {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"})
        for name in ("tavikctl.exe", "host/tavikhost.exe"):
            imported = {n.lower() for n in PeFile(self.files[name]).imports()}
            self.assertLessEqual(imported, SYSTEM_DLLS, name)

    def test_no_time_of_the_build_in_the_headers(self):
        for name in BINARIES:
            with self.subTest(name):
                image = PeFile(self.files[name])
                self.assertEqual(image.timestamp, 0)
                self.assertEqual(image.resource_timestamp(), 0)
        self.assertEqual(PeFile(self.files["TavikHook.dll"]).exports()[0], 0)


if __name__ == "__main__":
    unittest.main()
