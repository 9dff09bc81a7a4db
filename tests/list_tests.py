"""Prints the test classes of a unittest module, one "Class method..." line
each, for CMake to make one ctest test of each (tests run side by side):
    python3 tests/list_tests.py MODULE   (run in the module's folder)
"""

import sys
import unittest


def tests_of(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from tests_of(item)
        else:
            yield item


def main():
    sys.path.insert(0, ".")
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
    classes = {}
    for test in tests_of(suite):
        if isinstance(test, unittest.loader._FailedTest):
            raise SystemExit("cannot load %s: %s" % (sys.argv[1], test._exception))
        classes.setdefault(type(test).__name__, []).append(test.id().rsplit(".", 1)[1])
    for name, methods in classes.items():
        print(name, *methods)


if __name__ == "__main__":
    main()
