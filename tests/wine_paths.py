"""What the tests under Wine share about paths: the ctest runs put this
folder on PYTHONPATH, so any test folder imports it."""

import os


def windows_path(path):
    # Wine maps drive Z: to the Linux root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")
