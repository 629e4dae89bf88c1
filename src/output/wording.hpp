#pragma once
// The one place a fault becomes English: the reason in a refusal line, or
// the text of a warning about an entry.

#include <string>

#include "convert/fault.hpp"

namespace pak2bmp {

std::string describe(const Fault& fault);

}  // namespace pak2bmp
