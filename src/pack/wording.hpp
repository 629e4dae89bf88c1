#pragma once
// The one place the repack's values become English: the reason of a
// "refused" line, what an "applied" line says was changed, and why a file
// of EDITS was passed over. The lines around them ("pak2bmp: FILE: ...")
// are the front's.

#include <cstdint>
#include <string>

#include "imaging/image_read.hpp"
#include "pack/refusal.hpp"
#include "pack/repack.hpp"

namespace pak2bmp::pack {

// The reason of a refusal, as it follows "refused: ".
std::string describe(const EditRefusal& refusal);

// What the readers found wrong with a file.
std::string describe(const ReadError& error);

// Why a file was passed over: "not a picture of this game; ignored", or
// "passed over: " and what its name holds instead.
std::string describe(const PassOver& passed_over);

// The outcome of an edit as its line gives it after the file's name:
// "applied (...)" with what it changed, "unchanged", "refused: REASON", or
// why it was passed over.
std::string describe(const EditReport& report);

}  // namespace pak2bmp::pack
