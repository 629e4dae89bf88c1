/*
 * Each call the converter makes about a picture ends as one record in report_, and refusals and
 * warnings also become a line passed to say(). A picture the format cannot hold leaves save()
 * through refuse(), so it gets the refused record and no second one. For the others the outcome
 * comes from deliver(). warn() raises the warning count without adding a record, since it concerns
 * an entry and not a picture.
 */
#include "output/reporting_sink.hpp"

#include "base/text.hpp"
#include "output/names.hpp"
#include "output/picture_file.hpp"
#include "output/wording.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

namespace {

// The record of a picture from what the converter says of it (a
// PictureInfo or a Refusal).
template <class Said>
PictureRecord record_of(const Said& said, std::string file_name, Outcome outcome) {
  PictureRecord record;
  record.file_name = std::move(file_name);
  record.number = said.number;
  record.entry = said.entry;
  record.layout = std::string(said.layout);
  record.detail = std::string(said.detail);
  record.outcome = outcome;
  return record;
}

}  // namespace

void ReportingSink::save(const Picture& picture, const PictureInfo& info) {
  if (const auto why = format_refusal(format_, picture)) {
    refuse({info.tag, info.number, info.entry, *why, info.layout, info.detail});
    return;
  }
  PictureRecord record = record_of(info, file_name(info.tag, info.number), Outcome::written);
  record.width = picture.width;
  record.height = picture.height;
  // Set before deliver(), so that a derived sink reading report() there finds the tag even for the
  // first picture. If deliver() throws, the picture gets no record.
  report_.tag = std::string(info.tag);
  record.outcome = deliver(picture, info);  // before the record is kept: a writer task knows it by its index
  report_.pictures.push_back(std::move(record));
}

void ReportingSink::refuse(const Refusal& refusal) {
  ++report_.warnings;
  PictureRecord record = record_of(refusal, file_name(refusal.tag, refusal.number), Outcome::refused);
  record.reason = describe(refusal.fault);
  // Said before the record is added: an overriding say() finds the refused picture's index in
  // report().pictures.size(), just as deliver() does.
  say(format_text("pak2bmp: %s entry %d: %s not written: %s\n", report_.archive.c_str(), refusal.entry,
                  record.file_name.c_str(), record.reason.c_str()));
  report_.tag = std::string(refusal.tag);
  report_.pictures.push_back(std::move(record));
}

void ReportingSink::warn(int entry, const Fault& fault) {
  ++report_.warnings;
  say(format_text("pak2bmp: %s entry %d: %s\n", report_.archive.c_str(), entry, describe(fault).c_str()));
}

bool ReportingSink::wanted(std::string_view tag, int number) {
  // The choice is asked by full file name, so the extension it sees is that of the chosen format.
  return choice_ == nullptr || choice_->chosen(file_name(tag, number));
}

void ReportingSink::pass_over(const PictureInfo& info) {
  PictureRecord record = record_of(info, file_name(info.tag, info.number), Outcome::not_chosen);
  report_.tag = std::string(info.tag);
  report_.pictures.push_back(std::move(record));
}

void ReportingSink::say(std::string line) { platform::write_text(err_, line); }

std::string ReportingSink::file_name(std::string_view tag, int number) const {
  return output_name(tag, number, format_.extension());
}

}  // namespace pak2bmp
