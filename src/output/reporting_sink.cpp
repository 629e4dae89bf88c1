#include "output/reporting_sink.hpp"

#include "output/names.hpp"
#include "output/picture_file.hpp"
#include "output/wording.hpp"

namespace pak2bmp {

void ReportingSink::save(const Picture& picture, const PictureInfo& info) {
  if (const auto why = format_refusal(format_, picture)) {
    refuse({info.tag, info.number, info.entry, *why});
    return;
  }
  deliver(picture, info);
}

void ReportingSink::refuse(const Refusal& refusal) {
  ++warnings_;
  std::fprintf(err_, "pak2bmp: %s entry %d: %s not written: %s\n", archive_.c_str(), refusal.entry,
               file_name(refusal.tag, refusal.number).c_str(), describe(refusal.fault).c_str());
}

void ReportingSink::warn(int entry, const Fault& fault) {
  ++warnings_;
  std::fprintf(err_, "pak2bmp: %s entry %d: %s\n", archive_.c_str(), entry, describe(fault).c_str());
}

std::string ReportingSink::file_name(std::string_view tag, int number) const {
  return output_name(tag, number, format_.extension());
}

}  // namespace pak2bmp
