#include "convert/convert.hpp"
#include "run/entry.hpp"

namespace pak2bmp {

void convert_adv(Workspace& ws, Sink& sink, std::string_view tag) {
  (void)ws; (void)tag;
  for (int j = 0; j < kAdvEntries; ++j) sink.countdown(kAdvEntries - 1 - j, 3);
}

}  // namespace pak2bmp
