/*
 * Words the results of the transaction layer as lines for the user; it only builds strings and
 * leaves the printing to its callers. publish_lines joins what recovery_line says of an earlier
 * set with what publish_failure_line says of this one. Both take error codes from the result and
 * have platform::reason word them, save for a few cases with words of their own.
 */
#include "cli/publication.hpp"

#include <cerrno>

#include "cli/paths.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

namespace {

// The folder as the user named it, without a separator at its end (a root
// such as "/" or "C:\" stays whole); "." for the current folder.
std::string shown(const std::string& folder, Separators seps) {
  std::string s = folder;
  // At most one separator is dropped. "out/" becomes "out", while "/" is too short to cut, "C:\"
  // is kept for the ':' before its separator, and a path ending in two separators stays as it is.
  if (s.size() > 1 && seps.is(s.back()) && s[s.size() - 2] != ':' && !seps.is(s[s.size() - 2])) s.pop_back();
  return s.empty() ? std::string(".") : s;
}

std::string file_path(const std::string& folder, const std::string& name, Separators seps) {
  return join_dir(folder, seps) + name;
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name gets " and " and the ones between get a comma; the first gets nothing before
    // it, so a single name stands alone.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// A pid of 0 stands for a process whose number is not known.
std::string process(unsigned long pid) { return pid != 0 ? "process " + std::to_string(pid) : "another process"; }

constexpr std::string_view kNothingReplaced = "; nothing was replaced\n";

}  // namespace

std::string recovery_line(const platform::Recovery& r, const std::string& folder, Separators seps,
                          AfterUnfinished after) {
  using Outcome = platform::Recovery::Outcome;
  const std::string head = "pak2bmp: " + shown(folder, seps) + ": ";
  // The result may carry no names, and the sentence still has to read well then.
  const std::string which = r.files.empty() ? std::string("files") : listed(r.files);
  switch (r.outcome) {
    case Outcome::none: return {};
    case Outcome::completed:
      return head + "completed the interrupted writing of " + which + " by " + process(r.pid) +
             "; the folder holds that set whole\n";
    case Outcome::busy:
      return head + process(r.pid) + " is writing files into it; they are read as they stand\n";
    // Only this outcome goes on to the code below, which adds the reason and what the run does
    // next.
    case Outcome::not_completed: break;
  }
  std::string why;
  // These two codes are tested before the general wording because here they mean something
  // narrower: EILSEQ marks a damaged journal, and ENOENT together with a name marks a new file
  // that has disappeared.
  if (r.error == EILSEQ) {
    why = "its journal " + std::string(platform::kJournalName) + " is damaged";
  } else if (r.error == ENOENT && !r.name.empty()) {
    why = "the new " + r.name + " is gone";
  } else {
    why = (r.name.empty() ? std::string() : r.name + ": ") + platform::reason(r.error);
  }
  std::string line = head + "the interrupted writing of " + which + (r.pid != 0 ? " by " + process(r.pid) : "") +
                     " cannot be completed: " + why;
  switch (after) {
    case AfterUnfinished::reading: return line + "; the files are read as they stand\n";
    case AfterUnfinished::replacing: return line + "; the new set replaces it\n";
    case AfterUnfinished::stopping: return line + std::string(kNothingReplaced);
    // Nothing is added about the folder's state, since the failure line that publish_lines puts
    // after this one tells it.
    case AfterUnfinished::failing: break;
  }
  return line + "\n";
}

std::string waiting_line(unsigned long pid, const std::string& folder, Separators seps) {
  return "pak2bmp: " + shown(folder, seps) + ": waiting for " + process(pid) + ", which is writing files into it\n";
}

std::string publish_failure_line(const platform::PublishResult& r, const std::string& folder, Separators seps) {
  using Fault = platform::PublishFault;
  // Without a file name the fault lies with the folder itself, so the folder is what the line
  // names.
  const std::string at = r.name.empty() ? shown(folder, seps) : file_path(folder, r.name, seps);
  const std::string head = "pak2bmp: " + at + ": ";
  switch (r.fault) {
    case Fault::none: return {};
    case Fault::folder: return head + "cannot be written: " + platform::reason(r.error) + std::string(kNothingReplaced);
    case Fault::busy:
      // The folder is named here instead of using head, which would point at a single file if the
      // result carried a name.
      return "pak2bmp: " + shown(folder, seps) + ": " + process(r.pid) +
             " is still writing files into it" + std::string(kNothingReplaced);
    case Fault::unfinished: return recovery_line(r.earlier, folder, seps, AfterUnfinished::stopping);
    case Fault::bad_name:
      return "pak2bmp: " + shown(folder, seps) + ": " + r.name + " is not a name of a file of its own" +
             std::string(kNothingReplaced);
    case Fault::not_regular:
      return head + "cannot be replaced: it is " + std::string(r.kind) + ", not a file" + std::string(kNothingReplaced);
    case Fault::not_replaceable:
      return head + "cannot be replaced: " + platform::reason(r.error) + std::string(kNothingReplaced);
    case Fault::write: return head + "cannot be written: " + platform::reason(r.error) + std::string(kNothingReplaced);
    case Fault::commit:
      return head + "the new set cannot be put in place: " + platform::reason(r.error) + std::string(kNothingReplaced);
    // Files may already have been switched when this fault comes, so the line must not end in
    // kNothingReplaced. It lists those replaced, or says "nothing", and tells how the set gets
    // completed.
    case Fault::switch_stopped:
      return head + "cannot be replaced: " + platform::reason(r.error) + "; " +
             (r.replaced.empty() ? std::string("nothing") : listed(r.replaced)) +
             " replaced already, and the next run of the program that reads or writes " + shown(folder, seps) +
             " completes the set\n";
  }
  return {};
}

std::string publish_lines(const platform::PublishResult& r, const std::string& folder, Separators seps) {
  std::string lines;
  // An earlier set that stopped this one is said in the failure's line.
  if (r.fault != platform::PublishFault::unfinished) {
    // The ending follows this run's own result: after a success the new set has replaced the
    // unfinished one, after a failure the next line explains. For an unfinished fault this is
    // skipped, or the same recovery would be reported twice.
    lines = recovery_line(r.earlier, folder, seps, r.ok() ? AfterUnfinished::replacing : AfterUnfinished::failing);
  }
  return lines + publish_failure_line(r, folder, seps);
}

}  // namespace pak2bmp
