// The Python module pak2bmp: the game's pictures and the repack as a
// library. This file only binds: it turns Python values into the C++ ones
// of python/game.hpp and back, raises the module's exceptions with the
// program's messages and lets go of the interpreter's lock while the C++
// side converts, writes or repacks. What it binds is in docs/python.md; the
// stub pak2bmp.pyi beside it gives the same API typed.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "cli/options.hpp"
#include "imaging/png.hpp"
#include "pack/wording.hpp"
#include "python/game.hpp"

namespace py = pybind11;

namespace pak2bmp::python {

namespace {

// The exceptions, made once with the module and kept for its life.
PyObject* g_error = nullptr;
// Raised by open_game(), save() and repack() for trouble with files and folders. Its base is
// g_error, so a Python "except Error" catches it too.
PyObject* g_open_error = nullptr;
PyObject* g_damaged_error = nullptr;
PyObject* g_refused_error = nullptr;

// The new type comes with one reference, which the global that receives the result keeps for good.
// add_object takes another for the module, so the global stays valid even if a script deletes the
// module's attribute.
PyObject* make_exception(py::module_& m, const char* name, const char* doc, PyObject* base) {
  // Python wants the dotted form "module.Class" here. It takes the part before the last dot as the
  // exception's __module__, and fails on a name without a dot.
  const std::string full = std::string("pak2bmp.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, base, nullptr);
  // Null means that Python has already set its own error. error_already_set picks that one up, so
  // none is made here.
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));
  return type;
}

// Text of the C++ side as Python text. Paths are bytes to the system and
// need not be UTF-8: bytes that are not come back as Python's file system
// functions give them (surrogate escapes), and go out again as they came.
py::str text(const std::string& s) {
  // For example, a lone byte 0xE9 in a folder name, which is not UTF-8, becomes U+DCE9. With
  // strict decoding, a message that names such a folder would raise UnicodeDecodeError in place of
  // the error it was to report.
  PyObject* t = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (t == nullptr) throw py::error_already_set();
  // The decoder hands back a new reference. Stealing it passes ownership to the py::str, where
  // borrowing would leak one count for each string.
  return py::reinterpret_steal<py::str>(t);
}

// Each line goes through text() and not through pybind11's own string conversion, because a line
// may hold a path whose bytes are not UTF-8.
py::list texts(const std::vector<std::string>& lines) {
  py::list out;
  for (const std::string& line : lines) out.append(text(line));
  return out;
}

// Sets the Python error and throws the C++ exception that carries it to the binding's edge, where
// pybind11 gives it back to Python. It makes Python objects, so the interpreter's lock must be
// held: call it only after a block with gil_scoped_release has closed.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetObject(type, text(message).ptr());
  throw py::error_already_set();
}

// A path as Python gives it (str, bytes or os.PathLike) as the system's
// bytes, which is how the platform layer takes it.
std::string path_of(py::handle value) {
  // os.fsencode turns the surrogate escapes that text() makes back into their bytes and raises
  // TypeError for a value that is no path. The cast copies the bytes as they are, without decoding
  // them.
  return py::module_::import("os").attr("fsencode")(value).cast<std::string>();
}

// str and bytes have no __fspath__, so they are not instances of os.PathLike and are tested
// separately. pathlib.Path is caught by the last test.
bool is_path(py::handle value) {
  return py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
         py::isinstance(value, py::module_::import("os").attr("PathLike"));
}

// A Pillow image, without importing Pillow: only a program that has
// imported it can hand one in.
bool is_pillow_image(py::handle value) {
  const py::dict modules = py::module_::import("sys").attr("modules");
  if (!modules.contains("PIL.Image")) return false;
  return py::isinstance(value, modules["PIL.Image"].attr("Image"));
}

// A picture, or a refused one, of a game that it keeps alive.
struct PictureRef {
  // Either an aliasing pointer, which points into Game's list but counts as an owner of the whole
  // Game, or a pointer to a picture of its own, as save() makes for its refusals. The first kind
  // relies on Game never changing its list after the first conversion.
  std::shared_ptr<const GamePicture> p;
};
// The same content as PictureRef under a second C++ type, because pybind11 binds one Python class
// to each C++ type and Python is to tell a refusal from a picture by its class.
struct RefusedRef {
  std::shared_ptr<const GamePicture> p;
};

// The choice rests on `made` alone. A PictureRef must hold only a made picture, since its getters
// for pixels and palette do not test for it.
py::object as_item(std::shared_ptr<const GamePicture> p) {
  if (p->made) return py::cast(PictureRef{std::move(p)});
  return py::cast(RefusedRef{std::move(p)});
}

// Builds a new list at each call, so a script may change what it gets without touching the game,
// and does well to keep the list when it needs it often. shown_rgb takes the components at bit 0,
// 5 and 10 of the word, which become r, g and b.
py::list palette_of(const GamePicture& p) {
  py::list out;
  for (const std::uint16_t word : p.words) {
    const auto rgb = shown_rgb(word);
    out.append(py::make_tuple(rgb[0], rgb[1], rgb[2]));
  }
  return out;
}

// Copies the indices into a Python object that no longer depends on the game. The length is passed
// along because index 0 is a zero byte and would otherwise end the data.
py::bytes pixels_of(const GamePicture& p) {
  return py::bytes(reinterpret_cast<const char*>(p.pixels.data()), p.pixels.size());
}

py::object to_pil(const GamePicture& p) {
  py::module_ image;
  try {
    // Imported at the call and not with the module, so that pak2bmp loads and works where Pillow
    // is not installed.
    image = py::module_::import("PIL.Image");
  } catch (py::error_already_set& e) {
    // Only a failed import is reworded, which includes ModuleNotFoundError as a subclass of
    // ImportError. An error of another kind, raised while Pillow loads, goes on unchanged.
    if (!e.matches(PyExc_ImportError)) throw;
    raise(PyExc_ImportError, "to_pil() needs Pillow (the PIL package; Debian: python3-pil)");
  }
  // The flat form putpalette takes by default: r, g, b of colour 0, then of colour 1 and so on,
  // 256 x 3 = 768 bytes. The order of the words is the order of the indices, so pixels need no
  // mapping.
  std::string palette;
  for (const std::uint16_t word : p.words) {
    const auto rgb = shown_rgb(word);
    palette.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  }
  // Pillow makes no picture without pixels from bytes; no schedule gives one
  // (decision 21), but the format allows it.
  py::object im = p.pixels.empty() ? image.attr("new")("P", py::make_tuple(p.width, p.height))
                                   : image.attr("frombytes")("P", py::make_tuple(p.width, p.height), pixels_of(p));
  im.attr("putpalette")(py::bytes(palette));
  return im;
}

// A refused picture has no size, so its text gives the reason instead. A made one reads like
// "<pak2bmp.Picture ADV32B 640x480 entry 5 composite>".
std::string repr_of(const GamePicture& p) {
  if (!p.made) return "<pak2bmp.Refused " + p.name + " entry " + std::to_string(p.entry) + ": " + p.reason + ">";
  return "<pak2bmp.Picture " + p.name + " " + std::to_string(p.width) + "x" + std::to_string(p.height) + " entry " +
         std::to_string(p.entry) + " " + p.layout + ">";
}

// An edit's picture from what Python gave: a Pillow image, or
// (pixels, palette) for the picture of `size`.
EditSource edit_of(const std::string& name, py::handle value, Game& game) {
  // The forms are tried in turn: path, Pillow image, tuple of two, and otherwise TypeError. A
  // wrong argument raises and ends the whole repack() call before the engine runs, while a pixel
  // without a colour is noted in `failure` and becomes a matter of this edit's report.
  EditSource e;
  e.name = name;
  if (is_path(value)) {
    // The file is not opened here. Game::repack reads it later through the load callback it gives
    // the engine, when the interpreter's lock is not held.
    e.path = path_of(value);
    return e;
  }
  DecodedImage& image = e.image;
  if (is_pillow_image(value)) {
    const py::tuple size = value.attr("size");
    image.width = size[0].cast<std::int32_t>();
    image.height = size[1].cast<std::int32_t>();
    const std::string mode = value.attr("mode").cast<std::string>();
    // Mode "P" holds one byte per pixel, the palette index, so the indices can be taken over
    // directly. They are not matched by colour as true-colour pixels have to be.
    if (mode == "P") {
      image.kind = ImageKind::indexed;
      const std::string pixels = value.attr("tobytes")().cast<std::string>();
      image.pixels.assign(pixels.begin(), pixels.end());
      const py::object palette = value.attr("getpalette")();
      // An image that gives no palette is taken as having an empty one. check_indexed then marks
      // its very first pixel as lacking a colour, so the case needs no error of its own.
      const std::vector<int> values = palette.is_none() ? std::vector<int>() : palette.cast<std::vector<int>>();
      // The list is flat, three values to a colour, and an incomplete last colour is dropped: of 7
      // values the loop takes i = 0 and i = 3, two colours, and stops at i = 6. A short palette is
      // not filled up, because check_indexed must be able to see which indices it lacks.
      for (std::size_t i = 0; i + 2 < values.size() && image.palette.size() < kColourWords; i += 3) {
        image.palette.push_back(Rgba{static_cast<std::uint8_t>(values[i]), static_cast<std::uint8_t>(values[i + 1]),
                                     static_cast<std::uint8_t>(values[i + 2]), 255});
      }
    } else {
      // Every other mode as Pillow converts it to RGBA: true colour, with
      // alpha 0 for index 0 as the file readers take it.
      const py::object rgba = mode == "RGBA" ? py::reinterpret_borrow<py::object>(value) : value.attr("convert")("RGBA");
      // The palette stays empty for this kind, and check_indexed returns at once for it: there are
      // no indices to test.
      image.kind = ImageKind::rgba;
      const std::string pixels = rgba.attr("tobytes")().cast<std::string>();
      image.pixels.assign(pixels.begin(), pixels.end());
    }
    // One byte per pixel for indices, four for RGBA: a 640 x 480 image must have 307200 or 1228800
    // bytes. The factors are widened before they are multiplied, so a large image does not
    // overflow 32 bits. check_indexed relies on this match when it works out a pixel's place from
    // its position and the width.
    const std::size_t channels = image.kind == ImageKind::rgba ? 4 : 1;
    if (image.pixels.size() != channels * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
      raise(PyExc_ValueError, name + ": the image's bytes do not match its size");
    }
    // No exception here: the finding travels with the edit and reaches the engine as its content's
    // failure. With 16 colours and a width of 640, a value of 20 at position 645 is reported as
    // value 20 at x = 5, y = 1.
    e.failure = check_indexed(image);
    return e;
  }
  // Only a tuple is taken as a pair. A list of two falls through to the TypeError at the end.
  if (py::isinstance<py::tuple>(value) && py::len(value) == 2) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(value);
    // Python's bytes() does the conversion, so bytes, a bytearray or a list of integers all serve
    // as pixels. It raises ValueError itself for an integer outside 0-255.
    const std::string pixels = py::module_::import("builtins").attr("bytes")(pair[0]).cast<std::string>();
    image.kind = ImageKind::indexed;
    image.pixels.assign(pixels.begin(), pixels.end());
    const py::sequence palette = pair[1].cast<py::sequence>();
    // Indices are single bytes, so colours after the 256th could never be used. An empty palette
    // is turned down here as a wrong argument, while a Pillow image without one only gets its edit
    // refused.
    if (py::len(palette) == 0 || py::len(palette) > kColourWords) {
      raise(PyExc_ValueError, name + ": the palette has " + std::to_string(py::len(palette)) +
                                  " colours; it must have 1 to 256 (r, g, b) tuples");
    }
    for (const py::handle colour : palette) {
      const py::sequence rgb = colour.cast<py::sequence>();
      if (py::len(rgb) != 3) raise(PyExc_ValueError, name + ": a palette colour is not an (r, g, b) tuple");
      std::uint8_t c[3];
      for (std::size_t k = 0; k < 3; ++k) {
        const int v = rgb[k].cast<int>();
        // Tested as an int before it is narrowed: a component of 256 would otherwise turn into 0
        // without a word.
        if (v < 0 || v > 255) raise(PyExc_ValueError, name + ": a palette component is outside 0-255");
        c[k] = static_cast<std::uint8_t>(v);
      }
      image.palette.push_back(Rgba{c[0], c[1], c[2], 255});
    }
    // The pixels of the picture the name names; a name that names none is
    // passed over before its pixels are looked at.
    std::optional<std::pair<std::int32_t, std::int32_t>> size;
    {
      // The inner block gives the interpreter's lock back before raise() below makes Python
      // objects. While it is released, another Python thread can run, even when this one waits for
      // the game's own lock during a conversion. Only C++ values are used in the block.
      py::gil_scoped_release unlocked;  // the first call converts the game
      size = game.size_of(name);
    }
    if (size) {
      // Both factors are widened first, as for a Pillow image. A picture of 640 x 480 wants
      // exactly 307200 indices. The pair carries no size of its own, so the length is all that can
      // be compared with the game's picture.
      const std::size_t want = static_cast<std::size_t>(size->first) * static_cast<std::size_t>(size->second);
      if (image.pixels.size() != want) {
        raise(PyExc_ValueError, name + ": " + std::to_string(image.pixels.size()) + " pixels given; the picture is " +
                                    std::to_string(size->first) + " x " + std::to_string(size->second) + ", " +
                                    std::to_string(want) + " pixels");
      }
      image.width = size->first;
      image.height = size->second;
    }
    e.failure = check_indexed(image);
    return e;
  }
  // Names the type it was given, such as "int". As raise() does not return, the function needs no
  // return after it.
  raise(PyExc_TypeError, name + ": an edit is a Pillow image, a path, or (pixels, palette), not " +
                             py::str(py::type::of(value).attr("__name__")).cast<std::string>());
}

// An edit's report as Python reads it.
struct EditReportView {
  // Holds the engine's report by value, so it does not depend on the outcome it was taken from.
  pack::EditReport r;
};

// These words are what scripts compare EditReport.outcome with, so changing one breaks callers.
// The switch has no default, which lets a compiler point out an enumerator added later, and the
// return after it serves only a value outside the enumeration.
const char* outcome_name(pack::EditOutcome o) {
  switch (o) {
    case pack::EditOutcome::applied: return "applied";
    case pack::EditOutcome::refused: return "refused";
    case pack::EditOutcome::passed_over: return "passed over";
  }
  return "refused";
}

// The refusal and the passing over are separate fields of the report, and only the one that
// matches the outcome is described. An applied edit gives None, not an empty string.
py::object reason_of(const pack::EditReport& r) {
  if (r.outcome == pack::EditOutcome::refused) return text(pack::describe(r.refusal));
  if (r.outcome == pack::EditOutcome::passed_over) return text(pack::describe(r.passed_over));
  return py::none();
}

// The one place that joins name and description, used by the line property, the repr and check(),
// so that the three agree.
std::string line_of(const pack::EditReport& r) { return r.name + ": " + pack::describe(r); }

// What repack() gives back to Python, filled in by its binding once the interpreter's lock is held
// again. It keeps no tie to the Game.
struct RepackView {
  std::vector<EditReportView> edits;
  std::vector<std::string> written;
  std::vector<std::string> messages;
  std::string out;
  bool dry_run = false;
  // `applied` and `unchanged` do not overlap: an applied edit counts in exactly one of them, so
  // their sum is the number of reports whose outcome is "applied".
  int applied = 0, unchanged = 0, refused = 0, warnings = 0;
};

struct SaveView {
  std::string folder;
  std::vector<std::string> written;
  // Shared pointers, so that a Refused taken from the result remains valid after the result itself
  // is gone. These pictures are owned here and do not point into the Game.
  std::vector<std::shared_ptr<const GamePicture>> refused;
  std::vector<std::string> warnings;
};

// A docstring as help() shows it: each paragraph wrapped at 76 columns, a
// signature ("name(args) -> type") kept on its line.
// Kept for the life of the process (pybind11 keeps pointers to some).
const char* doc(std::string_view text) {
  // A deque leaves its elements where they are when one is added at the end, so pointers handed
  // out earlier stay good. A vector would move its strings as it grows, and a short string keeps
  // its characters inside the object that moves.
  static std::deque<std::string> kept;
  constexpr std::size_t kColumns = 76;
  std::string out;
  std::size_t from = 0;
  // Runs once per line of the text. `end` is the text's size when no newline is left, which puts
  // `from` one past the size and ends the loop. With "<=" an empty text, or the empty rest after a
  // final newline, still passes through and adds nothing.
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, end - from);
    if (line.find(" -> ") != std::string_view::npos) {  // a signature stays on its line
      out += line;
      // Emptied so that the loop over words below has nothing to do for this line.
      line = {};
    }
    std::size_t column = 0;
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      const std::string_view word = line.substr(0, space);
      // The 1 is the space before the word. At column 70 a word of 5 letters makes 76 and stays,
      // and one of 6 makes 77 and goes to the next line. At column 0 no break is made, so a word
      // longer than the limit stands whole on its line.
      if (column > 0 && column + 1 + word.size() > kColumns) {
        out += '\n';
        column = 0;
      } else if (column > 0) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    // A newline of the text is kept, so "\n\n" still parts two paragraphs. It is added only where
    // there was one, which leaves no newline at the end of the last line.
    if (end < text.size()) out += '\n';
    from = end + 1;
  }
  kept.push_back(std::move(out));
  return kept.back().c_str();
}

// None leaves the number to default_jobs(). Any other value is tested before work starts, so a bad
// one raises ValueError with no folder made. It reads a Python object and must run with the
// interpreter's lock held.
int writers_of(py::handle jobs) {
  if (jobs.is_none()) return default_jobs();
  const int n = jobs.cast<int>();
  if (n < 1 || n > kMaxJobs) raise(PyExc_ValueError, "jobs must be from 1 to " + std::to_string(kMaxJobs));
  return n;
}

// Given to Python as it stands and not through doc(), whose wrapping would run words together
// across the columns of the sample. The text begins right after the parenthesis so that the
// docstring has its summary on its first line.
const char* const kModuleDoc = R"(The pictures of a game's archives, and the repack, as a library.

pak2bmp reads a game folder (INDEX.PAK, ADV.PAK, ETC.PAK and OP.PAK, names in
any case), gives its pictures as indices and a palette, writes them as the
program does (the same BMP or PNG bytes), and puts edited pictures back into
a new set of archives with the program's checks: every edit is applied or
refused with its reason, the new set is converted again and compared before
anything is written.

    import pak2bmp
    game = pak2bmp.open_game("data")
    for picture in game:                     # Picture, or Refused with a reason
        print(picture.name, picture.entry)
    game.save("pictures", format="png")      # the program's files
    result = game.repack({"ETC00A": "edited/ETC00A.BMP"}, "patched")
    result.check()                           # RefusedError unless all applied

Errors are exceptions of the class Error: OpenError (a file that cannot be
found, read or written), DamagedError (a picture the damaged archive cannot
give) and RefusedError (edits the repack refused, from RepackResult.check()).
Their messages are the program's. Pillow is used only when a Pillow image is
handed in or Picture.to_pil() is called.
)";

}  // namespace

}  // namespace pak2bmp::python

using namespace pak2bmp;
using namespace pak2bmp::python;

// Runs when the module is imported. The exceptions are made ahead of the classes and functions, so
// the globals are set before Python can call anything that raises them.
PYBIND11_MODULE(pak2bmp, m) {
  // Each function's docstring starts with its signature as Python reads it;
  // pybind11's own would name C++ types.
  py::options options;
  // The setting lasts as long as `options` lives and is undone when it is destroyed. It therefore
  // has to stay in the scope of the whole function, around every definition below.
  options.disable_function_signatures();

  m.doc() = kModuleDoc;
  m.attr("__version__") = PAK2BMP_VERSION;

  // Made first because the three below take it as their base. Were it still null then, Python
  // would put Exception in its place and "except Error" would no longer catch them.
  g_error = make_exception(m, "Error",
                           "The base of the module's errors. Raised itself when a repacked set did not convert as "
                           "the game did: nothing was written.",
                           PyExc_Exception);
  g_open_error = make_exception(m, "OpenError",
                                "A file or folder that cannot be found, opened, read, made or written. The message "
                                "is the program's, with the system's reason.",
                                g_error);
  g_damaged_error = make_exception(m, "DamagedError",
                                   "A picture that the game's damaged archive cannot give whole. The message is the "
                                   "program's line for it.",
                                   g_error);
  g_refused_error = make_exception(m, "RefusedError",
                                   "Edits that the repack refused or passed over (RepackResult.check()): one line "
                                   "per edit, as the command prints them.",
                                   g_error);

  // No constructor is bound, so a script gets a Picture only from a Game. Each object owns a share
  // of that Game, and keeping one picture therefore keeps all the game's files and pictures in
  // memory.
  py::class_<PictureRef>(m, "Picture",
                         doc("A picture of the game as the program converts it: palette indices and 256 colours.\n\n"
                         "The same pixels and palette as the program's file of it; to_pil() makes a Pillow image."))
      .def_property_readonly("name", [](const PictureRef& r) { return r.p->name; },
                             "Its name, as its file is named without the extension: \"ADV32B\".")
      .def_property_readonly("archive", [](const PictureRef& r) { return r.p->archive; },
                             "The archive it comes from: \"ADV.PAK\", \"ETC.PAK\" or \"OP.PAK\".")
      .def_property_readonly("number", [](const PictureRef& r) { return r.p->number; },
                             "Its output number in the archive: the hexadecimal digits of its name.")
      .def_property_readonly("entry", [](const PictureRef& r) { return r.p->entry; },
                             "The archive entry it was made from.")
      .def_property_readonly("layout", [](const PictureRef& r) { return r.p->layout; },
                             "What the entry held, as the listing says it: \"image block\", \"composite\", ...")
      .def_property_readonly("detail", [](const PictureRef& r) { return r.p->detail; },
                             "More about the layout where it varies (\"7 rectangles\"); often empty.")
      .def_property_readonly("width", [](const PictureRef& r) { return r.p->width; }, "Width in pixels.")
      .def_property_readonly("height", [](const PictureRef& r) { return r.p->height; }, "Height in pixels.")
      .def_property_readonly("pixels", [](const PictureRef& r) { return pixels_of(*r.p); },
                             "bytes: width x height palette indices, row by row from the top.")
      .def_property_readonly("palette", [](const PictureRef& r) { return palette_of(*r.p); },
                             "The 256 colours as (r, g, b) tuples, as the program's files show them (8 x each "
                             "5-bit component).")
      .def("to_pil", [](const PictureRef& r) { return to_pil(*r.p); },
           doc("to_pil() -> PIL.Image.Image\n\n"
           "The picture as a Pillow image of mode \"P\" with its palette. Raises ImportError without Pillow."))
      .def("__repr__", [](const PictureRef& r) { return repr_of(*r.p); });

  // Only reason and line go through text(): the line begins with the archive's path, whose bytes
  // may not be UTF-8.
  py::class_<RefusedRef>(m, "Refused",
                         doc("A picture that the game's archive could not give whole (a damaged entry).\n\n"
                         "It is no Picture: it has its place and the reason, and no pixels."))
      .def_property_readonly("name", [](const RefusedRef& r) { return r.p->name; },
                             "The name it would have: \"ADV2BC\".")
      .def_property_readonly("archive", [](const RefusedRef& r) { return r.p->archive; }, "Its archive.")
      .def_property_readonly("number", [](const RefusedRef& r) { return r.p->number; }, "Its output number.")
      .def_property_readonly("entry", [](const RefusedRef& r) { return r.p->entry; }, "Its archive entry.")
      .def_property_readonly("layout", [](const RefusedRef& r) { return r.p->layout; }, "What the entry held.")
      .def_property_readonly("reason", [](const RefusedRef& r) { return text(r.p->reason); },
                             "Why it could not be made, as the program says it.")
      .def_property_readonly("line", [](const RefusedRef& r) { return text(r.p->line); },
                             "The program's line for it: \"GAME/ADV.PAK entry 700: ADV2BC.BMP not written: ...\".")
      .def("__repr__", [](const RefusedRef& r) { return repr_of(*r.p); });

  py::class_<SaveView>(m, "SaveResult", doc("What Game.save() wrote."))
      .def_property_readonly("folder", [](const SaveView& s) { return text(s.folder); },
                             "The folder the files went into.")
      .def_property_readonly("written", [](const SaveView& s) { return texts(s.written); },
                             "The names of the files written, in order (ADV, ETC, OP).")
      .def_property_readonly(
          "refused",
          [](const SaveView& s) {
            py::list out;
            // The new object shares the picture with the result and copies none of its data.
            for (const auto& p : s.refused) out.append(RefusedRef{p});
            return out;
          },
          "The pictures not written, as Refused, with their reasons.")
      .def_property_readonly("warnings", [](const SaveView& s) { return texts(s.warnings); },
                             "Every refusal and warning line, as the program prints them (without \"pak2bmp: \").")
      .def("__repr__", [](const SaveView& s) {
        return "<pak2bmp.SaveResult " + std::to_string(s.written.size()) + " written, " +
               std::to_string(s.refused.size()) + " refused>";
      });

  // The name is the one the caller used. The engine works with a name that has an extension, and
  // Game::repack puts the caller's back into each report before it gets here.
  py::class_<EditReportView>(m, "EditReport",
                             doc("What the repack did with one edit: applied, refused or passed over, and the counts."))
      .def_property_readonly("name", [](const EditReportView& v) { return text(v.r.name); },
                             "The edit's name as given.")
      .def_property_readonly("outcome", [](const EditReportView& v) { return outcome_name(v.r.outcome); },
                             "\"applied\", \"refused\", or \"passed over\" (a name that names no picture).")
      .def_property_readonly(
          "applied", [](const EditReportView& v) { return v.r.outcome == pack::EditOutcome::applied; },
          "Whether the edit went into the new set.")
      .def_property_readonly("reason", [](const EditReportView& v) { return reason_of(v.r); },
                             "Why it was refused or passed over, as the command says it; None when applied.")
      .def_property_readonly("line", [](const EditReportView& v) { return text(line_of(v.r)); },
                             "The command's line for it: \"ETC00A: applied (1 pixel changed)\".")
      .def_property_readonly("unchanged", [](const EditReportView& v) { return v.r.unchanged(); },
                             "Whether it was applied without changing anything: the picture as the game has it.")
      .def_property_readonly("pixels_changed", [](const EditReportView& v) { return v.r.counts.pixels; },
                             "Pixels the edit changed.")
      .def_property_readonly("words_changed", [](const EditReportView& v) { return v.r.counts.words; },
                             "Colour words of the palette it changed.")
      .def_property_readonly("copies", [](const EditReportView& v) { return v.r.counts.copies; },
                             "Blocks the picture was given a copy of its own of.")
      .def_property_readonly("moved", [](const EditReportView& v) { return v.r.counts.moved; },
                             "Pixels moved to the nearest palette colour (nearest=True).")
      .def_property_readonly("rounded", [](const EditReportView& v) { return v.r.counts.rounded; },
                             "Colours rounded to the 5 bits per channel the archive stores (said in its line).")
      .def_property_readonly("rebuilt", [](const EditReportView& v) { return v.r.counts.rebuilt; },
                             "Entries rebuilt because no change of their bytes in place gave the picture.")
      .def("__repr__", [](const EditReportView& v) { return "<pak2bmp.EditReport " + line_of(v.r) + ">"; });

  py::class_<RepackView>(m, "RepackResult",
                         doc("What Game.repack() did: an EditReport per edit, the counts and the files written.\n\n"
                         "Iterating gives the reports; result[\"ETC00A\"] is the one of that name."))
      .def_readonly("edits", &RepackView::edits, "One EditReport per edit, in the order given.")
      .def_property_readonly("written", [](const RepackView& v) { return texts(v.written); },
                             "The names of the files written into the output folder, in order.")
      .def_property_readonly("out", [](const RepackView& v) { return text(v.out); }, "The output folder.")
      .def_property_readonly("messages", [](const RepackView& v) { return texts(v.messages); },
                             "What writing the set said, as the command says it: an unfinished earlier set in "
                             "the output folder completed or replaced, another process waited for.")
      .def_readonly("dry_run", &RepackView::dry_run, "Whether it was a dry run: nothing written.")
      .def_readonly("applied", &RepackView::applied, "Edits applied that changed something.")
      .def_readonly("unchanged", &RepackView::unchanged, "Edits applied that changed nothing.")
      .def_readonly("refused", &RepackView::refused, "Edits refused.")
      .def_readonly("warnings", &RepackView::warnings,
                    "Warnings as the command counts them: names passed over.")
      .def("__len__", [](const RepackView& v) { return v.edits.size(); })
      .def("__iter__", [](const RepackView& v) { return py::iter(py::cast(v.edits)); })
      .def(
          "__getitem__",
          [](const RepackView& v, const std::string& name) {
            // Compares with the names exactly as the edits mapping gave them: an edit handed in as
            // "etc00a.bmp" is not found as "ETC00A". A name that was not in the mapping raises
            // KeyError.
            for (const EditReportView& e : v.edits) {
              if (e.r.name == name) return e;
            }
            throw py::key_error(name);
          },
          doc("result[name] -> EditReport\n\nThe report of the edit of that name."))
      .def(
          "check",
          [](const RepackView& v) {
            // Gathers the lines of all failed edits first, so that one exception tells them all.
            // An edit applied without changing anything is no failure. Refusals do not stop
            // Game::repack from writing, so when this raises, the set with the other edits may
            // already be in the output folder.
            std::string lines;
            for (const EditReportView& e : v.edits) {
              if (e.r.outcome == pack::EditOutcome::applied) continue;
              if (!lines.empty()) lines += "\n";
              lines += line_of(e.r);
            }
            if (!lines.empty()) raise(g_refused_error, lines);
          },
          doc("check() -> None\n\n"
          "Raises RefusedError, with one line per edit, when an edit was refused or passed over."))
      .def("__repr__", [](const RepackView& v) {
        return "<pak2bmp.RepackResult " + std::to_string(v.applied) + " applied, " + std::to_string(v.unchanged) +
               " unchanged, " + std::to_string(v.refused) + " refused, " + std::to_string(v.warnings) + " warnings>";
      });

  // The shared_ptr holder is needed: the functions below take the holder itself and make pointers
  // that own the Game while pointing at one of its pictures.
  py::class_<Game, std::shared_ptr<Game>>(m, "Game",
                                          doc("A game folder's four files, read once (see open_game()).\n\n"
                                              "Iterating gives pictures(); len() counts them."))
      .def_property_readonly("path", [](const Game& g) { return text(g.folder()); }, "The game folder as given.")
      .def(
          "pictures",
          [](const std::shared_ptr<Game>& game) {
            // A pointer and not a reference, because it is set inside the block without the
            // interpreter's lock and used after it, where the list may be built.
            const std::vector<GamePicture>* all = nullptr;
            {
              py::gil_scoped_release unlocked;
              // Used after Game has let go of its own lock. That holds because the conversion
              // fills the list once and a later call returns without touching it.
              all = &game->pictures();
            }
            py::list out;
            // Points at the picture but shares the count of `game`, so nothing is copied and the
            // picture cannot outlive its owner. The object remains usable after the script drops
            // its Game.
            for (const GamePicture& p : *all) out.append(as_item(std::shared_ptr<const GamePicture>(game, &p)));
            return out;
          },
          doc("pictures() -> list[Picture | Refused]\n\n"
          "Every picture, archive by archive (ADV, ETC, OP), each in output order: a Picture, or a Refused with "
          "its reason where the archive is damaged. Converted at the first call."))
      .def("__iter__", [](const py::object& self) { return py::iter(self.attr("pictures")()); })
      .def("__len__", [](const std::shared_ptr<Game>& game) {
        // Can cover the whole function, as it returns a plain number: pybind11 turns it into a
        // Python int after the lock is back. The first len() converts the game.
        py::gil_scoped_release unlocked;
        return game->pictures().size();
      })
      .def_property_readonly(
          "warnings",
          [](const std::shared_ptr<Game>& game) {
            const std::vector<std::string>* lines = nullptr;
            {
              py::gil_scoped_release unlocked;
              lines = &game->warnings();
            }
            return texts(*lines);
          },
          "The warnings of converting the game, as the program prints them (an index too short, an entry that "
          "did not load whole); the refusals are in pictures().")
      .def(
          "picture",
          [](const std::shared_ptr<Game>& game, const std::string& name) {
            const GamePicture* p = nullptr;
            {
              py::gil_scoped_release unlocked;
              // Null both for a name that does not parse as a picture's and for one that parses
              // but is not in the game, so both raise KeyError.
              p = game->picture(name);
            }
            if (p == nullptr) throw py::key_error(name + ": no picture of this game has that name");
            // A refused entry is found, so it is no KeyError. The message is the line recorded for
            // it at the conversion, the same text as Refused.line.
            if (!p->made) raise(g_damaged_error, p->line);
            return PictureRef{std::shared_ptr<const GamePicture>(game, p)};
          },
          py::arg("name"),
          doc("picture(name) -> Picture\n\n"
          "The picture of that name, in any case, with or without its extension (\"ETC00A\", \"etc00a.bmp\").\n"
          "Raises KeyError when the game has none, DamagedError when its archive could not give it."))
      .def(
          "save",
          [](const std::shared_ptr<Game>& game, py::handle folder, const std::string& format, bool transparent,
             py::handle jobs) {
            PictureFormat f;
            const std::string kind = ascii_lower(format);
            if (kind == "png") {
              f.kind = ImageFormat::png;
            } else if (kind != "bmp") {
              // For "bmp" nothing is set, so this code counts on a fresh PictureFormat being BMP.
              raise(PyExc_ValueError, "format must be \"bmp\" or \"png\", not \"" + format + "\"");
            }
            if (transparent && f.kind != ImageFormat::png) raise(PyExc_ValueError, "transparent needs format=\"png\"");
            f.transparent = transparent;
            // Asked before Game::save is called, so that a build without libpng raises once and
            // leaves no folder behind.
            if (f.kind == ImageFormat::png && !png_available()) {
              raise(g_error, "this build cannot write PNG files (it was built without libpng); use format=\"bmp\"");
            }
            // The jobs and the folder are read from Python here, before the interpreter's lock is
            // released for the writing.
            const int writers = writers_of(jobs);
            SaveView view;
            view.folder = path_of(folder);
            SaveOutcome outcome;
            {
              py::gil_scoped_release unlocked;
              // Converts anew from the file bytes read at opening and uses neither the list that
              // pictures() keeps nor the game's lock. A std::bad_alloc from it reaches Python as
              // MemoryError.
              outcome = game->save(view.folder, f, writers);
            }
            // The exception takes the place of the result, so the names of files already written
            // are not passed on. The system's reason goes on a line of its own when there is one.
            if (outcome.failure) {
              raise(g_open_error, outcome.failure->message +
                                      (outcome.failure->reason.empty() ? "" : "\n" + outcome.failure->reason));
            }
            view.written = std::move(outcome.written);
            for (GamePicture& p : outcome.refused) {
              // These refusals were described for this run and are not in the Game's list, so each
              // gets an owner of its own where pictures() would share the Game.
              view.refused.push_back(std::make_shared<const GamePicture>(std::move(p)));
            }
            view.warnings = std::move(outcome.lines);
            return view;
          },
          py::arg("folder"), py::arg("format") = "bmp", py::arg("transparent") = false, py::arg("jobs") = py::none(),
          doc("save(folder, format=\"bmp\", transparent=False, jobs=None) -> SaveResult\n\n"
          "Writes every picture into folder (made if missing) as the program converts the game folder: the same "
          "files, byte for byte, of ADV.PAK, ETC.PAK and OP.PAK in turn.\n"
          "format is \"bmp\" or \"png\"; transparent (png only) makes colour index 0 fully transparent; jobs is "
          "the number of writer threads (None: one per core, up to 16). Refused pictures are not written and are "
          "in the result. Raises OpenError when a file cannot be made or written (the files before it stay)."))
      .def(
          "repack",
          [](const std::shared_ptr<Game>& game, py::handle edits, py::handle out, bool nearest, bool changed_only,
             bool dry_run) {
            // Any object with items() will do, not only a dict. A list of pairs is turned down.
            if (!py::hasattr(edits, "items")) {
              raise(PyExc_TypeError, "edits is a mapping from a picture's name to its edit, such as {\"ETC00A\": image}");
            }
            std::vector<EditSource> sources;
            for (const py::handle item : edits.attr("items")()) {
              const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
              // Tested before the cast, because pybind11 would also take bytes for a std::string.
              if (!py::isinstance<py::str>(pair[0])) {
                raise(PyExc_TypeError, "an edit's name is a str, such as \"ETC00A\"");
              }
              // Every edit is turned into C++ values while the interpreter's lock is held, so that
              // the repack can run without it. The order of items() becomes the order of the
              // reports.
              sources.push_back(edit_of(pair[0].cast<std::string>(), pair[1], *game));
            }
            RepackView view;
            view.out = path_of(out);
            view.dry_run = dry_run;
            RepackOutcome outcome;
            {
              py::gil_scoped_release unlocked;
              // The options are given by position, in the order of RepackOptions' fields. All
              // three are bool, so a changed order there would still compile and swap their
              // meaning.
              outcome = game->repack(std::move(sources), view.out, {nearest, changed_only, dry_run});
            }
            // Set only before anything is written. A set that converted differently raises the
            // base Error, and trouble with the output folder raises OpenError.
            if (outcome.problem) {
              raise(outcome.problem->kind == FileProblemKind::diverged ? g_error : g_open_error,
                    describe(*outcome.problem));
            }
            std::string said;
            for (const std::string& line : outcome.lines) said += (said.empty() ? "" : "\n") + line;
            // The lines hold the reason of the failure after whatever was said before it, and must
            // be joined before they are moved into the view below. A dry run leaves set_written at
            // its default of true and passes here.
            if (!outcome.set_written) raise(g_open_error, said);
            view.messages = std::move(outcome.lines);
            for (pack::EditReport& r : outcome.result.reports) {
              // The conditional yields one of the two counters itself, and ++ raises that one. An
              // edit that changes a pixel, one equal to the game's picture and one refused give
              // applied 1, unchanged 1 and refused 1.
              if (r.outcome == pack::EditOutcome::applied) ++(r.unchanged() ? view.unchanged : view.applied);
              if (r.outcome == pack::EditOutcome::refused) ++view.refused;
              if (r.warned()) ++view.warnings;
              // Last in the loop, since it moves the report away and the counts above still read
              // it.
              view.edits.push_back({std::move(r)});
            }
            view.written = std::move(outcome.written);
            return view;
          },
          py::arg("edits"), py::arg("out"), py::arg("nearest") = false, py::arg("changed_only") = false,
          py::arg("dry_run") = false,
          doc("repack(edits, out, nearest=False, changed_only=False, dry_run=False) -> RepackResult\n\n"
          "Puts edited pictures back into a new set of the game's files, as pak2bmp --repack does.\n"
          "edits maps a picture's name (\"ETC00A\") to a Pillow image, the path of a BMP or PNG file, or "
          "(pixels, palette) as a Picture has them. Each edit is applied or refused with its reason; the new set "
          "is converted again and compared, and only then written into out under the game's file names "
          "(changed_only: only the files whose bytes differ from the game's; dry_run: nothing). nearest maps "
          "true-colour pixels whose colour the palette lacks to the nearest one.\n"
          "The four files are put into out as one transaction: it holds the earlier set or the new one whole, "
          "never a mixture.\n"
          "Raises OpenError when out is the game folder or cannot be made or written, Error when the new set did "
          "not convert as it must (nothing was written)."));

  m.def(
      "open_game",
      [](py::handle path) {
        const std::string folder = path_of(path);
        std::string message;
        std::unique_ptr<Game> game;
        {
          py::gil_scoped_release unlocked;
          // Finishes an earlier repack's set if need be and reads the files, but converts nothing.
          // A damaged entry therefore does not fail here and shows only once pictures are asked
          // for.
          game = Game::open(folder, message);
        }
        if (!game) raise(g_open_error, message);
        // Turned into a shared_ptr to match the holder the class is bound with, which every
        // Picture of this game then shares.
        return std::shared_ptr<Game>(std::move(game));
      },
      py::arg("path"),
      doc("open_game(path) -> Game\n\n"
      "Opens the game in the folder path: INDEX.PAK, ADV.PAK, ETC.PAK and OP.PAK, found in any case as the "
      "program finds them, and read whole.\n"
      "Raises OpenError, with the program's message, when one is missing, several files match one name, or one "
      "cannot be read."));
}
