#pragma once
// The three conversion schedules. Each walks its archive's entries in index
// order, prints the countdown, loads each entry it converts and hands every
// picture (or the refusal of one) to the sink. They rely on ws.pak being open
// and ws.index_table holding the index.

#include <string_view>

#include "run/sink.hpp"
#include "run/workspace.hpp"

namespace pak2bmp {

void convert_op(Workspace& ws, Sink& sink, std::string_view tag);
void convert_etc(Workspace& ws, Sink& sink, std::string_view tag);
void convert_adv(Workspace& ws, Sink& sink, std::string_view tag);

}  // namespace pak2bmp
