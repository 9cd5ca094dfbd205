"""The module as a whole: its names, exception classes and how errors are
raised."""

import subprocess
import sys
import unittest

from dirodiru_testing import dirodiru


class ModuleTest(unittest.TestCase):
    def test_exception_classes_and_their_bases(self):
        database = ["InternalError", "OperationalError", "ProgrammingError",
                    "IntegrityError", "DataError", "NotSupportedError"]
        self.assertEqual((Exception,), dirodiru.Error.__bases__)
        self.assertEqual((Exception,), dirodiru.Warning.__bases__)
        self.assertEqual((dirodiru.Error,), dirodiru.InterfaceError.__bases__)
        self.assertEqual((dirodiru.Error,), dirodiru.DatabaseError.__bases__)
        for name in database:
            klass = getattr(dirodiru, name)
            self.assertEqual((dirodiru.DatabaseError,), klass.__bases__, name)
            self.assertEqual("dirodiru." + name, "%s.%s" % (klass.__module__, klass.__name__))

    def test_only_the_lob_type_and_connect_are_entered(self):
        self.assertFalse(hasattr(dirodiru, "Connection"))
        self.assertFalse(hasattr(dirodiru, "Cursor"))
        self.assertEqual("dirodiru.LOB", "%s.%s" % (dirodiru.LOB.__module__, dirodiru.LOB.__name__))
        self.assertIsInstance(dirodiru.LOB(), dirodiru.LOB)
        self.assertEqual("dirodiru", dirodiru.__name__)

    def test_the_lob_type_and_connect_carry_their_doc_texts(self):
        expected = {
            dirodiru.connect: "connect(parameters...) : connect to a database",
            dirodiru.LOB: "LOB objects",
            dirodiru.LOB.write: "Write the data to the LOB object",
            dirodiru.LOB.read: "Return a portion (or all) of the data in the LOB object",
            dirodiru.LOB.close: "Close LOB object",
            dirodiru.LOB.find: "Return the offset of the given pattern in the LOB object",
        }
        for named, doc in expected.items():
            self.assertEqual(doc, named.__doc__, named)

    def test_error_attributes_are_none_until_the_first_error(self):
        # A fresh interpreter: the class attributes are process-wide.
        program = (
            "import dirodiru\n"
            "print(dirodiru.Error.errorcode, dirodiru.Error.errortext,\n"
            "      dirodiru.Warning.errorcode, dirodiru.Warning.errortext)\n"
            "try:\n"
            "    dirodiru.connect('h', 'd', None, 'p', None)\n"
            "except dirodiru.Error as e:\n"
            "    print(e.args == (dirodiru.Error.errorcode, dirodiru.Error.errortext), e.args[0])\n")
        out = subprocess.run([sys.executable, "-c", program], check=True,
                             capture_output=True, text=True).stdout.split("\n")
        self.assertEqual("None None None None", out[0])
        self.assertEqual("True 0", out[1])

    def test_every_raised_error_is_a_dirodiru_error_and_no_subclass(self):
        with self.assertRaises(dirodiru.Error) as caught:
            dirodiru.connect("h", "d", None, "p", None)
        self.assertNotIsInstance(caught.exception, dirodiru.DatabaseError)
        self.assertEqual((0, "'user' argument must be a string."), caught.exception.args)
        self.assertEqual(0, dirodiru.Error.errorcode)
        self.assertEqual("'user' argument must be a string.", dirodiru.Error.errortext)

    def test_the_module_links_no_interpreter(self):
        out = subprocess.run(["ldd", dirodiru.__file__], check=True,
                             capture_output=True, text=True).stdout
        self.assertNotIn("libpython", out)
        self.assertIn("libkeldor.so", out)


if __name__ == "__main__":
    unittest.main()
