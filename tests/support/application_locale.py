"""The application's locale for the Python tests: taken from the environment
for the whole process when the test command asks for it
(KELDOR_TEST_LOCALE=1, set by tests/support/hostile_locale.sh), or the
hostile locale for one block of a test that compares it with the C locale.
The C++ test programs do the same through ApplicationLocale.cpp and
HostileLocale.hpp."""

import contextlib
import locale
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTILE = "tr_TR.UTF-8"


def adopt():
    """Sets the environment's locale for the whole process when asked to,
    and checks that it is the hostile one (a decimal comma)."""
    if os.environ.get("KELDOR_TEST_LOCALE") != "1":
        return
    locale.setlocale(locale.LC_ALL, "")
    if locale.localeconv()["decimal_point"] != ",":
        raise RuntimeError("KELDOR_TEST_LOCALE is set, but the environment's locale has no decimal comma")


_made = None


def have_hostile():
    """Whether the hostile locale could be made (once, in the build's
    test-locale directory, which LOCPATH then names for the process)."""
    global _made
    if _made is None:
        directory = os.path.join(os.environ.get("KELDOR_BUILD_DIR", os.getcwd()), "test-locale")
        done = subprocess.run([os.path.join(HERE, "hostile_locale.sh"), directory, "true"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _made = done.returncode == 0
        if _made:
            os.environ["LOCPATH"] = directory
    return _made


@contextlib.contextmanager
def application_locale(name):
    """The named locale for the block, set as an application sets it; the
    previous one after."""
    previous = locale.setlocale(locale.LC_ALL)
    locale.setlocale(locale.LC_ALL, name)
    try:
        yield
    finally:
        locale.setlocale(locale.LC_ALL, previous)


def hostile():
    return application_locale(HOSTILE)


def neutral():
    return application_locale("C")
