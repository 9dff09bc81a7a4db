"""Two builds of one commit in different folders give the same zips, byte
for byte. The second build keeps its folder from run to run, so that only
what changed is compiled again.

CMake passes TAVIK_SOURCE_DIR, TAVIK_BUILD_DIR and TAVIK_VERSION.
"""

import unittest
import zipfile

from test_package import BUILD, NAME, package


class Reproducible(unittest.TestCase):
    def test_a_build_in_another_folder_gives_the_same_zips(self):
        first = BUILD / "release-test" / "first"
        second = BUILD / "release-test" / "second"
        package(first)
        package(second, build=second / "cmake")
        sums = [(folder / "SHA256SUMS").read_text() for folder in (first, second)]
        if sums[0] != sums[1]:
            self.fail("the zips differ:\n" + "\n".join(self.differences(first, second)))

    @staticmethod
    def differences(first, second):
        for zip_name in (f"{NAME}.zip", f"{NAME}-symbols.zip"):
            with zipfile.ZipFile(first / zip_name) as a, zipfile.ZipFile(second / zip_name) as b:
                left = {i.filename: (i.date_time, i.external_attr, a.read(i)) for i in a.infolist()}
                right = {i.filename: (i.date_time, i.external_attr, b.read(i)) for i in b.infolist()}
                for name in sorted(left.keys() | right.keys()):
                    if left.get(name) != right.get(name):
                        yield f"  {zip_name}: {name}"


if __name__ == "__main__":
    unittest.main()
