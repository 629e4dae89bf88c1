"""The repack: edits from Pillow images, paths and (pixels, palette) give
what the command gives from the same pictures as files (the new set byte
for byte, and its lines), a dry run writes nothing, changed_only writes the
files that differ, and what cannot be repacked is an exception or a report."""

import re
import shutil

import pytest
from PIL import Image

import pak2bmp
from conftest import files_of, repack_hints, run_program


def converted(game, scratch, name):
    folder = scratch / ("pictures-" + name)
    if not folder.exists():
        assert run_program("-q", "-o", folder, game).status == 0
    return folder


def test_repack_from_images_is_the_commands(sample_set, scratch):
    game_folder = sample_set("sharing")
    pictures = converted(game_folder, scratch, "sharing")
    hints = repack_hints(game_folder)
    # The edits the maker refuses, and every 40th of the others: as paletted
    # images, as true-colour ones, as paths and as (pixels, palette).
    chosen = [h for i, h in enumerate(hints) if not h[4] or i % 40 == 0]
    assert 1 <= sum(not h[4] for h in chosen) < len(chosen)
    edits_folder = scratch / "edits-sharing"
    edits_folder.mkdir()
    edits = {}
    for i, (name, x, y, value, applied, text) in enumerate(chosen):
        with Image.open(pictures / name) as original:
            image = original.copy()
        image.putpixel((x, y), value)
        if i % 4 == 1:
            image = image.convert("RGB")
        image.save(edits_folder / name)
        if i % 4 == 2:
            edits[name] = edits_folder / name
        elif i % 4 == 3:
            palette = image.getpalette()
            edits[name] = (image.tobytes(), [tuple(palette[k:k + 3]) for k in range(0, len(palette), 3)])
        else:
            edits[name] = image

    result = pak2bmp.open_game(game_folder).repack(edits, scratch / "repacked-module")
    command = run_program("--repack", edits_folder, "-o", scratch / "repacked-command", game_folder)
    assert command.status == 2  # some refused
    assert files_of(scratch / "repacked-module") == files_of(scratch / "repacked-command")
    assert result.written == ["ADV.PAK", "ETC.PAK", "OP.PAK", "INDEX.PAK"]
    by_name = {r.name: r for r in result}
    assert list(by_name) == list(edits) and len(result) == len(edits)
    assert [f"pak2bmp: {r.line}" for r in sorted(result, key=lambda r: r.name)] == command.lines[:-1]
    for name, x, y, value, applied, text in chosen:
        assert result[name].applied == applied and result[name].outcome == ("applied" if applied else "refused")
        if not applied:
            assert text in result[name].reason
    assert (f"{result.applied} applied, {result.unchanged} unchanged, {result.refused} refused, "
            f"{result.warnings} warnings") in command.lines[-1]
    with pytest.raises(pak2bmp.RefusedError) as raised:
        result.check()
    assert str(raised.value).splitlines() == [r.line for r in result if not r.applied]


def one_edit(game_folder, scratch):
    with Image.open(converted(game_folder, scratch, "a") / "ETC00A.BMP") as original:
        image = original.copy()
    image.putpixel((3, 4), (image.getpixel((3, 4)) + 1) % 256)
    return {"ETC00A": image}


def test_dry_run_and_changed_only(sample_set, scratch):
    game_folder = sample_set("a")
    game = pak2bmp.open_game(game_folder)
    dry = game.repack(one_edit(game_folder, scratch), scratch / "dry", dry_run=True)
    assert dry.dry_run and dry.written == [] and not (scratch / "dry").exists()
    assert [r.line for r in dry] == ["ETC00A: applied (1 pixel changed)"]
    assert dry["ETC00A"].pixels_changed == 1
    whole = game.repack(one_edit(game_folder, scratch), scratch / "whole")
    changed = game.repack(one_edit(game_folder, scratch), scratch / "changed", changed_only=True)
    assert changed.written == ["ETC.PAK", "INDEX.PAK"] or changed.written == ["ETC.PAK"]
    assert files_of(scratch / "changed") == {n: b for n, b in files_of(scratch / "whole").items()
                                             if n in changed.written}
    assert [r.line for r in whole] == [r.line for r in changed] == [r.line for r in dry]
    unchanged = files_of(game_folder)
    assert all(files_of(scratch / "whole")[n] == unchanged[n] for n in ("ADV.PAK", "OP.PAK"))


def test_the_set_is_written_as_the_command_writes_it(sample_set, scratch):
    game_folder = sample_set("a")
    edits = one_edit(game_folder, scratch)
    edits_folder = scratch / "one-edit"
    edits_folder.mkdir()
    edits["ETC00A"].save(edits_folder / "ETC00A.BMP")
    # A folder where a file of the set goes: nothing is replaced.
    out = scratch / "in-the-way"
    (out / "ETC.PAK").mkdir(parents=True)
    with pytest.raises(pak2bmp.OpenError) as raised:
        pak2bmp.open_game(game_folder).repack(edits, out)
    command = run_program("--repack", edits_folder, "-o", out, game_folder)
    assert command.status == 1
    assert command.lines[1:] == ["pak2bmp: " + line for line in str(raised.value).splitlines()]
    assert "nothing was replaced" in str(raised.value) and files_of(out) == {}


def test_what_cannot_be_repacked(sample_set, scratch):
    game_folder = sample_set("a")
    game = pak2bmp.open_game(game_folder)
    etc00a = game.picture("ETC00A")
    # The game folder as the output: the command's message, nothing read.
    with pytest.raises(pak2bmp.OpenError) as raised:
        game.repack({}, game_folder)
    (scratch / "empty").mkdir(exist_ok=True)
    command = run_program("--repack", scratch / "empty", "-o", game_folder, game_folder)
    assert command.lines == ["pak2bmp: " + str(raised.value)]
    # Values that are no edit, before anything is done.
    for edits, error in [({"ETC00A": 42}, TypeError), ({1: "x.bmp"}, TypeError), (["ETC00A"], TypeError),
                         ({"ETC00A": (etc00a.pixels[1:], etc00a.palette)}, ValueError),
                         ({"ETC00A": (etc00a.pixels, [])}, ValueError),
                         ({"ETC00A": (etc00a.pixels, [(0, 0, 256)])}, ValueError)]:
        with pytest.raises(error):
            game.repack(edits, scratch / "never", dry_run=True)
    # Edits that are refused or passed over, as the command says it of files.
    small = etc00a.to_pil()
    small.putpalette(bytes(range(48)))  # 16 colours: the pixels use more
    small.save(scratch / "small.bmp")
    result = game.repack({"ETC00A": small, "OP000": scratch / "small.bmp", "NOTES": "notes.txt",
                          "OP001": scratch / "missing.bmp"}, scratch / "refusals", dry_run=True)
    assert [r.outcome for r in result] == ["refused", "refused", "passed over", "refused"]
    assert result["ETC00A"].reason.startswith("pixel (") and "beyond the file's palette" in result["ETC00A"].reason
    assert "No such file" in result["OP001"].reason
    edits_folder = scratch / "refusal-files"
    edits_folder.mkdir()
    shutil.copyfile(scratch / "small.bmp", edits_folder / "ETC00A.BMP")
    command = run_program("--repack", edits_folder, "-o", scratch / "refusals", "--list", game_folder)
    # The same reason; the file's reader meets its rows bottom row first.
    unplaced = re.compile(r"\(\d+,\d+\)")
    assert unplaced.sub("", command.lines[0]) == unplaced.sub("", "pak2bmp: ETC00A.BMP: " + result["ETC00A"].line.split(": ", 1)[1])
    with pytest.raises(pak2bmp.RefusedError):
        result.check()
