"""tools/check-abi3 on Windows modules: tiny .pyd files made with the MinGW-w64 cross compiler, each
importing one name through an import library of the DLL it names."""
import os
import shutil
import subprocess
import sys

import pytest

from tests.support import BUILD, ROOT

TOOL = os.path.join(ROOT, "tools", "check-abi3")
GCC = shutil.which("x86_64-w64-mingw32-gcc-posix") or shutil.which("x86_64-w64-mingw32-gcc")
DLLTOOL = shutil.which("x86_64-w64-mingw32-dlltool")

needs_mingw = pytest.mark.skipif(not (GCC and DLLTOOL), reason="no MinGW-w64 cross compiler here "
                                 "(Debian: g++-mingw-w64-x86-64-posix; bash scripts/windows.sh tools)")


def check(*paths):
    proc = subprocess.run([sys.executable, TOOL] + list(paths), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True)
    return proc.returncode, proc.stdout


def pyd(folder, stem, dll, name):
    """stem.pyd exporting PyInit_stem and importing the function `name` from `dll`."""
    folder = str(folder)
    source, definition, implib = (os.path.join(folder, stem + ext) for ext in (".c", ".def", ".a"))
    with open(source, "w") as f:
        f.write("__declspec(dllimport) void %s(void);\n"
                "__declspec(dllexport) void *PyInit_%s(void) { %s(); return 0; }\n" % (name, stem, name))
    with open(definition, "w") as f:
        f.write("LIBRARY %s\nEXPORTS\n%s\n" % (dll, name))
    subprocess.check_call([DLLTOOL, "-d", definition, "-D", dll, "-l", implib])
    out = os.path.join(folder, stem + ".pyd")
    subprocess.check_call([GCC, "-shared", "-o", out, source, implib])
    return out


# (module, DLL, imported name, exit status, what the tool says)
CASES = [
    ("good", "python3.dll", "Py_IncRef", 0, "abi3 check: 1 symbols, all in the 3.6 stable ABI"),
    ("versioned", "python38.dll", "Py_IncRef", 1, "python38.dll: 1 names imported from a version-specific CPython "
                                                  "DLL: the module loads only in CPython 3.8"),
    ("newer", "python3.dll", "PyUnicode_AsUTF8AndSize", 1, "added to the stable ABI in 3.10"),
    # In the 3.6 stable ABI on paper, but CPython 3.6's python3.dll does not export it.
    ("unexported", "python3.dll", "Py_FinalizeEx", 1, "not exported by the python3.dll of CPython 3.6"),
]


@needs_mingw
@pytest.mark.parametrize("stem, dll, name, status, says", CASES, ids=[c[0] for c in CASES])
def test_a_windows_module_passes_only_with_the_python3_dll_of_36(tmp_path, stem, dll, name, status, says):
    code, out = check(pyd(tmp_path, stem, dll, name))
    assert code == status, out
    assert says in out


@needs_mingw
def test_a_dll_the_module_would_need_beside_it_is_named(tmp_path):
    code, out = check(pyd(tmp_path, "runtime", "libstdc++-6.dll", "_ZNSt8ios_base4InitC1Ev"))
    assert code == 0, out  # a warning: shipping the DLL beside the module would do
    assert "warning: imports libstdc++-6.dll, which is not among the Windows system DLLs" in out


def test_the_linux_module_passes(tmp_path):
    module = os.path.join(BUILD, "quorvane.abi3.so")
    if not os.path.exists(module):
        pytest.skip("no %s" % module)
    code, out = check(module)
    assert code == 0, out
    assert "all in the 3.6 stable ABI" in out
