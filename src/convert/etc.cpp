#include "convert/convert.hpp"
#include "run/entry.hpp"

namespace pak2bmp {

void convert_etc(Workspace& ws, Sink& sink, std::string_view tag) {
  (void)ws; (void)tag;
  for (int j = 0; j < kEtcEntries; ++j) sink.countdown(kEtcEntries - 1 - j, 2);
}

}  // namespace pak2bmp
