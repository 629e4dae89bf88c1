"""The conversion: save() writes the program's files byte for byte,
to_pil() is what Pillow reads from the program's BMP file, and a damaged set
gives the program's refusals, lines and files."""

import os
import shutil

import pytest
from PIL import Image

import pak2bmp
from conftest import copy_game, files_of, run_program


@pytest.mark.parametrize(
    "format, transparent, jobs",
    [("bmp", False, 1), ("bmp", False, None), ("png", False, 4), ("png", True, None), ("PNG", True, 1)],
)
def test_save_writes_the_programs_files(sample_set, scratch, format, transparent, jobs):
    folder = sample_set("sharing")
    mine = scratch / f"save-{format}-{transparent}-{jobs}"
    result = pak2bmp.open_game(folder).save(mine / "new" / "folder", format=format, transparent=transparent,
                                            jobs=jobs)
    theirs = scratch / f"program-{format}-{transparent}-{jobs}"
    options = ["--format", format] + (["--transparent"] if transparent else [])
    command = run_program("-q", "-o", theirs, *options, folder)
    assert command.status == 0, command.err
    assert files_of(mine / "new" / "folder") == files_of(theirs)
    assert result.written == [p.name + "." + format.upper() for p in pak2bmp.open_game(folder)]
    assert result.refused == [] and result.warnings == []
    shutil.rmtree(mine)
    shutil.rmtree(theirs)


def test_save_refuses_what_it_cannot_do(sample_set, scratch):
    game = pak2bmp.open_game(sample_set("a"))
    for call in (lambda: game.save(scratch, format="gif"), lambda: game.save(scratch, transparent=True),
                 lambda: game.save(scratch, jobs=0), lambda: game.save(scratch, jobs=33)):
        with pytest.raises(ValueError):
            call()
    # A folder in the way of the first picture: the program's create message.
    blocked = scratch / "blocked"
    (blocked / "ADV000.BMP").mkdir(parents=True)
    with pytest.raises(pak2bmp.OpenError) as raised:
        game.save(blocked)
    command = run_program("-q", "-o", blocked, sample_set("a"))
    assert command.status == 1
    assert str(raised.value).splitlines() == [command.out.strip(), command.lines[-1][len("pak2bmp: "):]]


def test_to_pil_is_pillows_reading_of_the_programs_file(sample_set, scratch):
    folder = sample_set("a")
    files = scratch / "for-pillow"
    assert run_program("-q", "-o", files, folder).status == 0
    for picture in pak2bmp.open_game(folder):
        mine = picture.to_pil()
        with Image.open(files / (picture.name + ".BMP")) as theirs:
            assert mine.mode == theirs.mode == "P"
            assert mine.size == theirs.size == (picture.width, picture.height)
            assert mine.tobytes() == theirs.tobytes() == picture.pixels
            assert mine.getpalette() == theirs.getpalette()
    shutil.rmtree(files)


def test_a_damaged_set(sample_set, scratch):
    game_folder = copy_game(sample_set("a"), scratch / "damaged")
    # ADV.PAK cut in the middle, and an index that stops inside OP's table.
    adv = game_folder / "ADV.PAK"
    os.truncate(adv, adv.stat().st_size // 2)
    index = game_folder / "INDEX.PAK"
    os.truncate(index, 5400)
    game = pak2bmp.open_game(game_folder)
    refused = [p for p in game if isinstance(p, pak2bmp.Refused)]
    assert refused and all(not isinstance(p, pak2bmp.Picture) for p in refused)
    assert {p.archive for p in refused} == {"ADV.PAK", "OP.PAK"}

    program = scratch / "damaged-program"
    command = run_program("-q", "-o", program, game_folder)
    assert command.status == 2
    said = [line[len("pak2bmp: "):] for line in command.lines]
    index_line = game.warnings[0]
    assert index_line.startswith(str(game_folder / "INDEX.PAK") + ": ")
    assert said.count(index_line) == 3  # once before each archive
    assert set(game.warnings) <= set(said)
    for p in refused:
        assert p.line in said and p.line.endswith(" not written: " + p.reason)
        with pytest.raises(pak2bmp.DamagedError) as raised:
            game.picture(p.name)
        assert str(raised.value) == p.line

    result = game.save(scratch / "damaged-module")
    summaries = [line for line in said if " written to " in line]
    assert [line for line in said if line != index_line and line not in summaries] == result.warnings
    assert [p.line for p in result.refused] == [p.line for p in refused]
    assert files_of(scratch / "damaged-module") == files_of(program)
