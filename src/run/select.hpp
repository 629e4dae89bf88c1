#pragma once
// Recognising an archive by the first two letters of its upper-cased base
// name, and running its converter.

#include <cstdio>
#include <optional>
#include <string_view>

#include "run/sink.hpp"
#include "run/workspace.hpp"

namespace pak2bmp {

using ConverterFn = void (*)(Workspace&, Sink&, std::string_view);

struct Converter {
  std::string_view tag;  // "ADV", "ETC" or "OP"
  ConverterFn run;
};

// The converter for a base name: AD gives ADV, ET gives ETC, OP gives OP,
// tested in that order; anything else gives none.
std::optional<Converter> find_converter(std::string_view base_name);

// Runs the matching converter and prints "\ncompleted!\n" on `out`, or prints
// "This file cannot convert.\n" when nothing matches. Returns whether a
// converter ran.
bool select_converter(Workspace& ws, Sink& sink, std::string_view base_name, std::FILE* out);

}  // namespace pak2bmp
