#pragma once
// The PNG writer: an 8-bit paletted PNG (colour type 3) with the same 256
// palette entries as the BMP (each 5-bit component becomes 8 x c) and the
// same pixels, top row first. Written through libpng where the program was
// built with it (PAK2BMP_HAVE_PNG); elsewhere png_available() is false and
// nothing is written.

#include <string>
#include <string_view>

#include "imaging/bmp.hpp"
#include "run/workspace.hpp"

namespace pak2bmp {

// Whether this build can write PNG files.
bool png_available();

// Writes the whole PNG file to `out`. With `transparent`, a tRNS chunk makes
// colour index 0 fully transparent (all other entries stay opaque); without
// it no tRNS chunk is written. Returns false when the picture is not
// consistent (width or height not positive, pixels shorter than
// width x height), when a write failed, or when PNG is not available.
bool write_png(ByteSink& out, const Picture& picture, bool transparent);

// Why the picture in the workspace cannot be stored as PNG (a PNG holds at
// least one row), or empty when it can.
std::string png_refusal(const Workspace& ws);

// Writes the picture held in the workspace as prog_dir + tag + three
// hexadecimal digits + ".PNG", through a temporary name as save_bmp does,
// with the same messages: FatalError "file create errror.[NAME]\n" when the
// file cannot be created and "file write error.[NAME]\n" when writing failed.
void save_png(const Workspace& ws, std::string_view tag, int number, bool transparent);

}  // namespace pak2bmp
