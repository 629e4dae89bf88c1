"""Opening the sample maker's sets: every picture as the maker made it and
as the program lists it, names looked up in any case, and the games that do
not open, with the program's messages."""

import pytest

import pak2bmp
from conftest import copy_game, expected_pictures, run_program, shown


@pytest.mark.parametrize("name", ["a", "b", "sharing"])
def test_every_picture_is_the_makers(sample_set, name):
    folder = sample_set(name)
    game = pak2bmp.open_game(folder)
    expected = expected_pictures(folder)
    pictures = game.pictures()
    assert [p.name for p in pictures] == list(expected)
    assert len(game) == len(expected) and [p.name for p in game] == list(expected)
    for p in pictures:
        assert isinstance(p, pak2bmp.Picture), p
        width, height, words, pixels = expected[p.name]
        assert (p.width, p.height) == (width, height), p.name
        assert p.pixels == pixels, p.name
        assert p.palette == shown(words), p.name
        tag = p.archive[: -len(".PAK")]
        assert p.name == tag + "%03X" % p.number
    assert game.warnings == []
    # Entry and layout as the program's listing gives them.
    listing = run_program("--list", folder / "ADV.PAK", folder / "ETC.PAK", folder / "OP.PAK")
    assert listing.status == 0
    assert listing.out.splitlines() == [f"{p.name}.BMP {p.width}x{p.height} entry {p.entry} {p.layout}"
                                        for p in pictures]


def test_pictures_by_name(sample_set):
    game = pak2bmp.open_game(sample_set("a"))
    for name in ("ETC00A", "etc00a", "Etc00A.bmp", "ETC00A.PNG"):
        assert game.picture(name).name == "ETC00A"
        assert game.picture(name).pixels == game.picture("ETC00A").pixels
    for name in ("ETC0FF", "ETC00A.GIF", "INDEX", ""):
        with pytest.raises(KeyError):
            game.picture(name)


def break_index(game):
    (game / "INDEX.PAK").unlink()


def two_etc(game):
    (game / "etc.pak").write_bytes(b"")


def folder_as_op(game):
    (game / "OP.PAK").unlink()
    (game / "OP.PAK").mkdir()


@pytest.mark.parametrize("damage", [break_index, two_etc, folder_as_op])
def test_a_game_that_does_not_open_says_what_the_repack_says(sample_set, scratch, damage):
    game = copy_game(sample_set("a"), scratch / ("unopened-" + damage.__name__))
    damage(game)
    with pytest.raises(pak2bmp.OpenError) as raised:
        pak2bmp.open_game(game)
    (scratch / "no-edits").mkdir(exist_ok=True)
    command = run_program("--repack", scratch / "no-edits", "-o", scratch / "unwritten", game)
    assert command.status == 1
    assert command.lines == ["pak2bmp: " + str(raised.value)]
    assert isinstance(raised.value, pak2bmp.Error)


def test_a_path_that_is_no_folder(sample_set):
    path = sample_set("a") / "ADV.PAK"
    with pytest.raises(pak2bmp.OpenError, match=r"ADV\.PAK: not a folder \(the game\)$"):
        pak2bmp.open_game(path)
    with pytest.raises(pak2bmp.OpenError, match="not a folder"):
        pak2bmp.open_game(str(path) + "-missing")
