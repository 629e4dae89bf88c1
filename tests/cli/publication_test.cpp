// The lines said about a set of files put into a folder as one transaction:
// one per fault, each saying what was replaced, and one per outcome of an
// unfinished publication found there.

#include <gtest/gtest.h>

#include <cerrno>

#include "cli/publication.hpp"

namespace pak2bmp {
namespace {

using platform::PublishFault;
using platform::PublishResult;
using platform::Recovery;

// Fills just what the simpler faults need. Faults whose line also depends on a process, a file
// kind, files already replaced or an earlier set get those fields assigned by the test afterwards.
PublishResult result(PublishFault fault, std::string name = {}, int error = 0) {
  PublishResult r;
  r.fault = fault;
  r.name = std::move(name);
  r.error = error;
  return r;
}

TEST(PublicationLines, OnePerFault) {
  PublishResult busy = result(PublishFault::busy);
  busy.pid = 4321;
  // No error number is given here: the reason in the line comes from kind, which is worded to
  // follow "it is".
  PublishResult folder_there = result(PublishFault::not_regular, "INDEX.PAK");
  folder_there.kind = "a folder";
  // The one fault in this table with files already replaced, so its line must name them and may
  // not end in "nothing was replaced".
  PublishResult stopped = result(PublishFault::switch_stopped, "ETC.PAK", EIO);
  stopped.replaced = {"ADV.PAK"};
  PublishResult unfinished = result(PublishFault::unfinished);
  // The fields are, in order, the outcome, the process, the names of the set, the file that
  // stopped it and the error. ENOENT on a named file of the set reads as "the new ADV.PAK is
  // gone", not as the system's text.
  unfinished.earlier = {Recovery::Outcome::not_completed, 99, {"ADV.PAK", "INDEX.PAK"}, "ADV.PAK", ENOENT};
  struct Case {
    PublishResult r;
    const char* line;
  };
  const Case cases[] = {
      {result(PublishFault::folder, {}, ENOENT), "pak2bmp: out: cannot be written: No such file or directory; nothing was replaced\n"},
      {busy, "pak2bmp: out: process 4321 is still writing files into it; nothing was replaced\n"},
      {folder_there, "pak2bmp: out/INDEX.PAK: cannot be replaced: it is a folder, not a file; nothing was replaced\n"},
      {result(PublishFault::not_replaceable, "OP.PAK", EPERM),
       "pak2bmp: out/OP.PAK: cannot be replaced: Operation not permitted; nothing was replaced\n"},
      {result(PublishFault::write, "OP.PAK", ENOSPC),
       "pak2bmp: out/OP.PAK: cannot be written: No space left on device; nothing was replaced\n"},
      {result(PublishFault::commit, {}, EIO),
       "pak2bmp: out: the new set cannot be put in place: Input/output error; nothing was replaced\n"},
      {result(PublishFault::bad_name, "a/b"), "pak2bmp: out: a/b is not a name of a file of its own; nothing was replaced\n"},
      {stopped, "pak2bmp: out/ETC.PAK: cannot be replaced: Input/output error; ADV.PAK replaced already, and the next "
                "run of the program that reads or writes out completes the set\n"},
      {unfinished, "pak2bmp: out: the interrupted writing of ADV.PAK and INDEX.PAK by process 99 cannot be completed: "
                   "the new ADV.PAK is gone; nothing was replaced\n"},
  };
  // The folder is passed with its separator, yet lines about the folder itself print "out", and
  // lines about a file print "out/OP.PAK" with a single slash.
  for (const Case& c : cases) EXPECT_EQ(publish_failure_line(c.r, "out/", kPosixSeparators), c.line);
  // Without a fault the result is an empty string, so a caller can print it unconditionally.
  EXPECT_EQ(publish_failure_line(result(PublishFault::none), "out", kPosixSeparators), "");
}

TEST(PublicationLines, UnfinishedPublications) {
  // Four names show the joining: commas between the first ones, "and" before the last.
  const Recovery completed{Recovery::Outcome::completed, 7, {"ADV.PAK", "ETC.PAK", "OP.PAK", "INDEX.PAK"}, {}, 0};
  // Process 0 and an empty set stand for facts that are not known: the line then says "files" and
  // names no process. EILSEQ on the journal is worded as damage.
  const Recovery damaged{Recovery::Outcome::not_completed, 0, {}, ".pak2bmp-journal", EILSEQ};
  // With no file named, the reason is the system's own text for the error.
  const Recovery denied{Recovery::Outcome::not_completed, 0, {}, {}, EACCES};
  const Recovery busy{Recovery::Outcome::busy, 8, {}, {}, 0};
  // A default Recovery has nothing to report and gives no line.
  EXPECT_EQ(recovery_line({}, "k1", kPosixSeparators, AfterUnfinished::reading), "");
  EXPECT_EQ(recovery_line(completed, "k1", kPosixSeparators, AfterUnfinished::reading),
            "pak2bmp: k1: completed the interrupted writing of ADV.PAK, ETC.PAK, OP.PAK and INDEX.PAK by process 7; "
            "the folder holds that set whole\n");
  // An empty folder string is shown as ".". The last argument picks the ending: here the new set
  // replaces the unfinished one, while for reading the files are taken as they stand.
  EXPECT_EQ(recovery_line(damaged, "", kPosixSeparators, AfterUnfinished::replacing),
            "pak2bmp: .: the interrupted writing of files cannot be completed: its journal .pak2bmp-journal is "
            "damaged; the new set replaces it\n");
  EXPECT_EQ(recovery_line(denied, "C:\\out\\", kWindowsSeparators, AfterUnfinished::reading),
            "pak2bmp: C:\\out: the interrupted writing of files cannot be completed: Permission denied; the files are "
            "read as they stand\n");
  EXPECT_EQ(recovery_line(busy, "/", kPosixSeparators, AfterUnfinished::reading),
            "pak2bmp: /: process 8 is writing files into it; they are read as they stand\n");
  EXPECT_EQ(waiting_line(8, "k1", kPosixSeparators), "pak2bmp: k1: waiting for process 8, which is writing files into it\n");
}

// All a publication says: the earlier set it completed or replaced, then its
// own failure; the earlier set that stopped it, once.
TEST(PublicationLines, AllAPublicationSays) {
  // One result is changed step by step through this test, so each expectation depends on the
  // assignments before it.
  PublishResult r;
  EXPECT_EQ(publish_lines(r, "k1", kPosixSeparators), "");
  r.earlier = {Recovery::Outcome::completed, 7, {"ADV.PAK"}, {}, 0};
  EXPECT_EQ(publish_lines(r, "k1", kPosixSeparators),
            "pak2bmp: k1: completed the interrupted writing of ADV.PAK by process 7; the folder holds that set whole\n");
  // Two lines are due here. The first has no ending about what became of the earlier set, because
  // the new set failed as well and the second line says that nothing was replaced.
  r.earlier = {Recovery::Outcome::not_completed, 7, {"ADV.PAK"}, "ADV.PAK", ENOENT};
  r.fault = PublishFault::write;
  r.name = "OP.PAK";
  r.error = ENOSPC;
  EXPECT_EQ(publish_lines(r, "k1", kPosixSeparators),
            "pak2bmp: k1: the interrupted writing of ADV.PAK by process 7 cannot be completed: the new ADV.PAK is "
            "gone\n"
            "pak2bmp: k1/OP.PAK: cannot be written: No space left on device; nothing was replaced\n");
  // The name and error of the failed write are still set, but with no fault they must not show.
  // The earlier set's line now ends with the new set replacing it.
  r.fault = PublishFault::none;
  EXPECT_EQ(publish_lines(r, "k1", kPosixSeparators),
            "pak2bmp: k1: the interrupted writing of ADV.PAK by process 7 cannot be completed: the new ADV.PAK is "
            "gone; the new set replaces it\n");
  // Here the earlier set is itself the reason for the failure, so its line and the failure's line
  // would tell the same thing; a single line ending in "nothing was replaced" is expected.
  r.fault = PublishFault::unfinished;
  EXPECT_EQ(publish_lines(r, "k1", kPosixSeparators),
            "pak2bmp: k1: the interrupted writing of ADV.PAK by process 7 cannot be completed: the new ADV.PAK is "
            "gone; nothing was replaced\n");
}

}  // namespace
}  // namespace pak2bmp
