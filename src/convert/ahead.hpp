#pragma once
// The walk on several threads. The format carries state from one entry to
// the next only in known places: the sheet buffer, which a rectangle may
// read behind its own sheet; the palette, which ADV entry 793 borrows from
// 792; the output numbers, which count the pictures of every entry before.
// An entry whose walk reads nothing that earlier entries left makes the
// same pictures wherever it is walked. So entries are walked ahead, each on
// a workspace of its own, by decoding threads, and what each gave (the
// countdown values, warnings, pictures and refusals, and what it leaves in
// the sheet buffer and the palette) is handed on in the walk's order by
// the calling thread, which keeps `ws` as the walk in order leaves it. An
// entry that did read what an earlier one left (the drawing machine sees
// it, see DrawingMachine::reads_earlier_entries) is walked again in its
// turn, on `ws`, into the sink itself. The sink sees exactly the calls the
// walk in order makes, in the same order.

#include "convert/schedule.hpp"
#include "convert/sink.hpp"
#include "convert/workspace.hpp"

namespace pak2bmp {

// Converts the archive open in `ws` with up to `threads` decoding threads
// besides the calling one; with 1 (or where no thread or workspace can be
// had), the walk in order, as convert() does. The sink is called from the
// calling thread only. A sink's exception ends the walk (the threads are
// stopped first) and leaves this function.
// `run` entries are walked one after the other on one thread's workspace
// (0: a number that suits the archive and the threads).
void convert_ahead(Workspace& ws, Sink& sink, const Schedule& schedule, int threads, int run = 0);

}  // namespace pak2bmp
