"""The module as a Python programmer meets it: the README's example runs as
written, the type stub names what the module has, everything public has a
docstring, and a long call lets other threads run."""

import ast
import os
import pydoc
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import pak2bmp
from conftest import MAKE_SAMPLES

SOURCE = Path(__file__).resolve().parents[2]
STUB = SOURCE / "src" / "python" / "pak2bmp.pyi"


def test_the_readmes_example_runs_as_written(scratch):
    section = (SOURCE / "README.md").read_text().split("\n## Python\n", 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    assert len(code.splitlines()) <= 10
    # The sample set where the README's first command makes it.
    work = scratch / "readme"
    subprocess.run([str(MAKE_SAMPLES), str(work / "build" / "sample")], check=True, stdout=subprocess.DEVNULL)
    done = subprocess.run([sys.executable, "-c", code], cwd=work, capture_output=True, text=True, env=os.environ)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["ADV000 8 8 composite", "ADV001 16 32 composite", "ADV002 240 176 composite",
                                        "ETC00A: applied (1 pixel changed)"]
    assert (work / "ETC00A.png").is_file() and (work / "build" / "patched" / "ETC.PAK").is_file()


def public(names):
    return {n for n in names if not n.startswith("_") or n in ("__len__", "__iter__", "__getitem__", "__version__")}


def test_the_stub_names_what_the_module_has():
    tree = ast.parse(STUB.read_text())
    stubbed = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            stubbed[node.name] = public(n.name for n in node.body if isinstance(n, ast.FunctionDef))
        elif isinstance(node, ast.FunctionDef):
            stubbed[node.name] = None
        elif isinstance(node, ast.AnnAssign):
            stubbed[node.target.id] = None
    assert set(stubbed) == public(dir(pak2bmp)) - {"_Path"}
    for name, members in stubbed.items():
        if members is None or issubclass(getattr(pak2bmp, name), Exception):
            continue
        assert members == public(dir(getattr(pak2bmp, name))) - {"__init__"}, name


def test_everything_public_has_a_docstring():
    for name in public(dir(pak2bmp)) - {"__version__"}:
        thing = getattr(pak2bmp, name)
        assert thing.__doc__, name
        if isinstance(thing, type) and not issubclass(thing, Exception):
            for member in public(vars(thing)) - {"__len__", "__iter__"}:
                assert getattr(thing, member).__doc__, f"{name}.{member}"
    page = pydoc.render_doc(pak2bmp, renderer=pydoc.plaintext)
    assert "open_game(path) -> Game" in page and "repack(edits, out, nearest=False" in page


@pytest.mark.parametrize("call", ["save", "repack"])
def test_other_threads_run_meanwhile(sample_set, scratch, call):
    game = pak2bmp.open_game(sample_set("a"))
    game.pictures()
    span = {}

    def work():
        span["start"] = time.monotonic()
        if call == "save":
            game.save(scratch / "threads-save", format="png", jobs=1)
        else:
            game.repack({p.name: (p.pixels, p.palette) for p in game.pictures()[:200]}, scratch / "threads-repack")
        span["end"] = time.monotonic()

    worker = threading.Thread(target=work)
    seen = []
    worker.start()
    while worker.is_alive() and len(seen) < 10_000_000:
        seen.append(time.monotonic())
    worker.join()
    # Holding the interpreter's lock through the call, the worker would stop
    # this thread for about as long as the call takes; letting go of it, the
    # worker leaves this thread running throughout.
    during = [t for t in seen if span["start"] <= t <= span["end"]]
    longest = max(b - a for a, b in zip([span["start"]] + during, during + [span["end"]]))
    assert longest < (span["end"] - span["start"]) / 2, (longest, span)
