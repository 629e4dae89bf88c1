"""Shared fixtures of the module's tests: the sample maker's sets, the
program run on them, and readers of the maker's expected pictures.

CTest runs each test file with PYTHONPATH at the built module and with
PAK2BMP_BIN and MAKE_SAMPLES_BIN naming the built program and sample maker
(tests/CMakeLists.txt); by hand, the same variables, or a build in build/.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

BUILD = Path(__file__).resolve().parents[2] / "build"
PROGRAM = Path(os.environ.get("PAK2BMP_BIN", BUILD / "pak2bmp"))
MAKE_SAMPLES = Path(os.environ.get("MAKE_SAMPLES_BIN", BUILD / "tools" / "make_samples"))


class Run:
    """What a run of the program left: its status and its lines."""

    def __init__(self, done):
        self.status = done.returncode
        self.out = done.stdout
        self.err = done.stderr
        self.lines = done.stderr.splitlines()


def run_program(*args):
    done = subprocess.run([str(PROGRAM), *map(str, args)], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return Run(done)


@pytest.fixture(scope="session")
def scratch(tmp_path_factory, request):
    """A folder for the session; removed at its end when every test passed."""
    path = tmp_path_factory.mktemp("work")
    yield path
    if request.session.testsfailed == 0:
        shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def sample_set(scratch):
    """sample_set("a" | "b" | "sharing"): the maker's set, made once."""
    made = {}

    def make(name):
        if name not in made:
            folder = scratch / ("set-" + name)
            subprocess.run([str(MAKE_SAMPLES), "--set", name, str(folder)], check=True, stdout=subprocess.DEVNULL)
            made[name] = folder
        return made[name]

    return make


def copy_game(game, to):
    """The game's four files (not the maker's expectations) in a folder of their own."""
    to.mkdir(parents=True)
    for name in ("INDEX.PAK", "ADV.PAK", "ETC.PAK", "OP.PAK"):
        shutil.copyfile(game / name, to / name)
    return to


def expected_pictures(game):
    """The maker's pictures of a set: {name: (width, height, palette words, pixels)}."""
    pictures = {}
    for tag in ("ADV", "ETC", "OP"):
        for line in (game / "expected" / (tag + ".txt")).read_text().splitlines():
            file_name, width, height = line.split()
            raw = (game / "expected" / (file_name + ".raw")).read_bytes()
            pictures[file_name[: -len(".BMP")]] = (int(width), int(height), raw[:512], raw[512:])
    return pictures


def shown(words):
    """The 256 colours a palette of colour words shows: 8 x each 5-bit component."""
    colours = []
    for i in range(256):
        w = words[2 * i] | words[2 * i + 1] << 8
        colours.append(((w & 31) << 3, (w >> 5 & 31) << 3, (w >> 10 & 31) << 3))
    return colours


def repack_hints(game):
    """The maker's edit of every picture: [(file name, x, y, value, applied, text)]."""
    hints = []
    for line in (game / "expected" / "repack.txt").read_text().splitlines():
        parts = line.split(maxsplit=5)
        hints.append((parts[0], int(parts[1]), int(parts[2]), int(parts[3]), parts[4] == "applied",
                      parts[5] if len(parts) > 5 else ""))
    return hints


def files_of(folder):
    """{relative name: bytes} of every file under a folder, but the hidden
    lock that writing a set as one transaction leaves beside it."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and p.name != ".pak2bmp-lock"}
