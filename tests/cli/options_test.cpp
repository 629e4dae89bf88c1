/*
 * Feeds argument lists to the command-line parser and compares the resulting Options, including
 * the exact wording of each error. The tests go through the parse helper, which supplies the
 * program path, and the table-driven ones use SCOPED_TRACE to show which row failed. Two tests
 * work from the parser's own list of long option names instead: they look up each name in the help
 * text, the README, the manual and the bash completion, so an option added to the parser must be
 * documented in all of them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cli/options.hpp"

namespace pak2bmp {
namespace {

// One command line and what it should parse to. When error is set, only the error is compared and
// the other columns are not checked.
struct OptionsCase {
  std::vector<std::string> args;  // without the program path
  ImageFormat kind;
  bool transparent;
  bool list;
  std::string archive;  // empty: none
  std::string error;    // empty: none expected
};

Options parse(std::vector<std::string> args) {
  // parse_options expects the program path as the first element, as in argv, so the rows can leave
  // it out.
  args.insert(args.begin(), "pak2bmp");
  return parse_options(args);
}

TEST(Options, FormatTransparentAndList) {
  const std::vector<OptionsCase> cases = {
      {{"OP.PAK"}, ImageFormat::bmp, false, false, "OP.PAK", ""},
      {{"--format", "png", "OP.PAK"}, ImageFormat::png, false, false, "OP.PAK", ""},
      {{"--format=png", "OP.PAK"}, ImageFormat::png, false, false, "OP.PAK", ""},
      {{"OP.PAK", "--format", "PNG"}, ImageFormat::png, false, false, "OP.PAK", ""},
      {{"--format", "bmp", "OP.PAK"}, ImageFormat::bmp, false, false, "OP.PAK", ""},
      {{"--format", "png", "--transparent", "ADV.PAK"}, ImageFormat::png, true, false, "ADV.PAK", ""},
      {{"--transparent", "--format=png", "ADV.PAK"}, ImageFormat::png, true, false, "ADV.PAK", ""},
      {{"--list", "ETC.PAK"}, ImageFormat::bmp, false, true, "ETC.PAK", ""},
      {{"--list", "--format", "png", "ETC.PAK"}, ImageFormat::png, false, true, "ETC.PAK", ""},
      // After "--" an option's name is an archive path.
      {{"--", "--list"}, ImageFormat::bmp, false, false, "--list", ""},
      // The value of --format is taken whatever it looks like.
      {{"--format", "OP.PAK"}, ImageFormat::bmp, false, false, "", "unknown format OP.PAK (bmp or png)"},
      {{"--format=gif", "OP.PAK"}, ImageFormat::bmp, false, false, "", "unknown format gif (bmp or png)"},
      {{"OP.PAK", "--format"}, ImageFormat::bmp, false, false, "OP.PAK", "option --format needs bmp or png"},
      {{"--transparent", "OP.PAK"}, ImageFormat::bmp, true, false, "OP.PAK", "--transparent needs --format png"},
      {{"--format", "bmp", "--transparent", "OP.PAK"}, ImageFormat::bmp, true, false, "OP.PAK",
       "--transparent needs --format png"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Options o = parse(c.args);
    EXPECT_EQ(o.error, c.error);
    // A row that expects an error ends here; what the parser leaves in the other fields after an
    // error is not tested.
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.format.kind, c.kind);
    EXPECT_EQ(o.format.transparent, c.transparent);
    EXPECT_EQ(o.list, c.list);
    // An empty archive column stands for no archive at all, so it is compared with an empty list
    // and not with a list holding one empty string.
    EXPECT_EQ(o.archives, c.archive.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.archive});
  }
}

TEST(Options, ExistingOptionsStillParseBesideTheNewOnes) {
  const Options o = parse({"-o", "out", "--list", "--format", "png", "OP.PAK", "ETC.PAK"});
  EXPECT_EQ(o.error, "");
  // An absent folder and an empty one would look alike through value_or, but an empty folder is a
  // usage error, as the last check of this test shows.
  EXPECT_EQ(o.output_dir.value_or(""), "out");
  EXPECT_EQ(o.archives, (std::vector<std::string>{"OP.PAK", "ETC.PAK"}));
  EXPECT_TRUE(o.list);
  EXPECT_FALSE(o.help);
  EXPECT_FALSE(o.gallery);
  // --gallery, also shortened, with a conversion of any shape.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--gallery", "game"}, {"-q", "--gal", "--format=png", "OP.PAK", "ETC.PAK"}, {"--only", "ADV*", "--gallery"}}) {
    // The last of these command lines names no archive and must still parse, so a missing archive
    // is not an error at this stage.
    EXPECT_EQ(parse(args).error, "");
    EXPECT_TRUE(parse(args).gallery) << args.front();
  }
  EXPECT_EQ(parse({"--bogus"}).error, "unknown option --bogus");
  EXPECT_EQ(parse({"-o", "", "OP.PAK"}).error, "the output folder is empty");
}

// The shapes getopt_long accepts, and how each ends up in the options.
TEST(Options, GetoptShapes) {
  // An empty output_dir means that no folder was given. Error rows have a table of their own
  // below, so every row here must parse without one.
  struct Case {
    std::vector<std::string> args;
    std::string output_dir;  // empty: none
    std::vector<std::string> archives;
    bool quiet, no_clobber;
    std::vector<std::string> only;
  };
  // Short options in a cluster are read letter by letter, and one that takes a value uses up the
  // rest: in -nqoDIR, n and q set their flags and o gets DIR. The row with no arguments checks the
  // defaults.
  const std::vector<Case> cases = {
      {{"-oDIR", "OP.PAK"}, "DIR", {"OP.PAK"}, false, false, {}},
      {{"--output=DIR", "OP.PAK"}, "DIR", {"OP.PAK"}, false, false, {}},
      {{"--output", "DIR", "OP.PAK"}, "DIR", {"OP.PAK"}, false, false, {}},
      {{"--out=DIR", "OP.PAK"}, "DIR", {"OP.PAK"}, false, false, {}},  // a unique prefix
      {{"-qn", "OP.PAK"}, "", {"OP.PAK"}, true, true, {}},
      {{"-nqoDIR", "OP.PAK"}, "DIR", {"OP.PAK"}, true, true, {}},
      {{"--quiet", "--no-clobber", "OP.PAK"}, "", {"OP.PAK"}, true, true, {}},
      // The value of -o is taken whatever it looks like.
      {{"-o", "-q", "OP.PAK"}, "-q", {"OP.PAK"}, false, false, {}},
      // Options among the archives; the archives keep their order.
      {{"ETC.PAK", "-q", "ADV.PAK", "-o", "out", "OP.PAK"}, "out", {"ETC.PAK", "ADV.PAK", "OP.PAK"}, true, false, {}},
      {{"--only", "ADV01*", "--only=etc00a", "ADV.PAK"}, "", {"ADV.PAK"}, false, false, {"ADV01*", "etc00a"}},
      // "--" ends the options; a lone "-" is an archive.
      {{"-q", "--", "-n", "--only", "-"}, "", {"-n", "--only", "-"}, true, false, {}},
      {{"-", "OP.PAK"}, "", {"-", "OP.PAK"}, false, false, {}},
      {{}, "", {}, false, false, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Options o = parse(c.args);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.output_dir.value_or(""), c.output_dir);
    EXPECT_EQ(o.archives, c.archives);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.no_clobber, c.no_clobber);
    // Patterns pile up in the order given and keep their spelling: etc00a stays in lower case
    // here.
    EXPECT_EQ(o.only, c.only);
  }
}

TEST(Options, WordsForWhatCannotBeUsed) {
  // The message names the option as it was typed but without its value, so --bogus=1 is reported
  // as --bogus; in a cluster only the offending letter is named, so -qx gives -x. A shortened name
  // must fit one option: --out is accepted above, while --o fits both --output and --only. The
  // last two rows are well-formed options whose value or combination is refused.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x", "OP.PAK"}, "unknown option -x"},
      {{"-qx", "OP.PAK"}, "unknown option -x"},
      {{"--bogus=1", "OP.PAK"}, "unknown option --bogus"},
      {{"OP.PAK", "-o"}, "option -o needs a folder"},
      {{"OP.PAK", "-qo"}, "option -o needs a folder"},
      {{"OP.PAK", "--output"}, "option --output needs a folder"},
      {{"OP.PAK", "--only"}, "option --only needs a pattern"},
      {{"--list=yes", "OP.PAK"}, "option --list takes no value"},
      {{"--help=me"}, "option --help takes no value"},
      {{"--o", "x", "OP.PAK"}, "option --o is ambiguous (--output, --only)"},
      {{"--output=", "OP.PAK"}, "the output folder is empty"},
      {{"--gallery", "--list", "OP.PAK"}, "--gallery shows the pictures written; --list writes none"},
  };
  // Every row needs at least one argument, because front() of an empty list is undefined.
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args.front());
    EXPECT_EQ(parse(args).error, error);
  }
}

// The parser keeps no state from one call to the next, also after an error
// in the middle of a cluster.
TEST(Options, ParsesAfreshEachTime) {
  EXPECT_EQ(parse({"-qx", "OP.PAK"}).error, "unknown option -x");
  // The first round follows a failed parse and the later ones follow a successful parse, so state
  // left behind by either kind would show.
  for (int i = 0; i < 3; ++i) {
    const Options o = parse({"-n", "ADV.PAK", "ETC.PAK"});
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.no_clobber);
    // The failed call above had already read the q before it met the x, so a flag carried over
    // would turn up here.
    EXPECT_FALSE(o.quiet);
    EXPECT_EQ(o.archives, (std::vector<std::string>{"ADV.PAK", "ETC.PAK"}));
  }
}

TEST(Options, HelpNamesEveryOption) {
  const std::string help = help_text();
  // The names come from the parser, so a new long option fails here until the help text mentions
  // it.
  for (const std::string& name : long_option_names()) {
    EXPECT_NE(help.find("--" + name), std::string::npos) << name;
  }
  for (const char* shorts : {"-o, --output=DIR", "-q, --quiet", "-n, --no-clobber", "-h, --help"}) {
    EXPECT_NE(help.find(shorts), std::string::npos) << shorts;
  }
  // Every line fits a terminal of 80 columns.
  std::size_t start = 0;
  // The step moves start just past the newline found and then looks for the next one, so end -
  // start is the line's length without its newline. For "ab\ncd\n" the pairs are 0 and 2, then 3
  // and 5, both of length 2. The longest line allowed is 79 characters.
  for (std::size_t end = help.find('\n'); end != std::string::npos; end = help.find('\n', start = end + 1)) {
    EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
  }
}

TEST(Options, ExtensionFollowsTheFormat) {
  // A default-made format is BMP, and the transparent flag has no effect on the file name.
  EXPECT_EQ(PictureFormat{}.extension(), ".BMP");
  EXPECT_EQ((PictureFormat{ImageFormat::png, false}).extension(), ".PNG");
  EXPECT_EQ((PictureFormat{ImageFormat::png, true}).extension(), ".PNG");
}

// Every option of the parser's table is named in the README, the manual
// (where roff writes each '-' as "\-") and the bash completion, and the
// manual names the three exit statuses.
TEST(Options, EveryOptionIsDocumented) {
  const auto text = [](const char* name) {
    std::ifstream f(std::string(PAK2BMP_SOURCE_DIR) + "/" + name, std::ios::binary);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. A file that cannot be opened gives an empty text, so the searches in it fail too.
    EXPECT_TRUE(f.good()) << name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  const std::string readme = text("README.md");
  const std::string manual = text("dist/pak2bmp.1.in");
  const std::string completion = text("dist/pak2bmp.bash");
  for (const std::string& name : long_option_names()) {
    SCOPED_TRACE(name);
    // The backtick ties the match to a place where the README sets the option as code.
    EXPECT_NE(readme.find("`--" + name), std::string::npos);
    std::string roff = "\\-\\-";
    // Dashes inside a name are escaped as well, so no-clobber is searched for as \-\-no\-clobber.
    for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(roff), std::string::npos) << roff;
    EXPECT_NE(completion.find("--" + name), std::string::npos);
  }
  EXPECT_NE(manual.find(".SH EXIT STATUS\n.TP\n.B 0\n"), std::string::npos);
  EXPECT_NE(manual.find(".B 1\n"), std::string::npos);
  EXPECT_NE(manual.find(".B 2\n"), std::string::npos);
  // The repack in each: its usage in --help and the manual's synopsis, what
  // each exit status means for it in the README's table and the manual.
  EXPECT_NE(help_text().find("pak2bmp --repack EDITS -o OUT [options] GAME\n"), std::string::npos);
  EXPECT_NE(manual.find(".SH SYNOPSIS\n"), std::string::npos);
  // find gives npos, the largest value, when the line is missing, so this fails both for a missing
  // synopsis line and for one that comes after the description.
  EXPECT_LT(manual.find(".B pak2bmp \\-\\-repack\n"), manual.find(".SH DESCRIPTION"));
  const std::size_t table = readme.find("### Exit statuses");
  // The searches below start from this position and would mean nothing without it, so the test
  // stops here if the heading is gone.
  ASSERT_NE(table, std::string::npos);
  for (const char* row : {"\n| 0 |", "\n| 1 |", "\n| 2 |"}) {
    // Searching from the heading keeps a similar row in an earlier table from matching.
    const std::size_t at = readme.find(row, table);
    ASSERT_NE(at, std::string::npos) << row;
    // The match begins with the newline before the row, so the search for the row's end starts one
    // character later. The text cut out is that single row, and repack must be named within it.
    EXPECT_NE(readme.substr(at, readme.find('\n', at + 1) - at).find("repack"), std::string::npos) << row;
  }
  const std::size_t statuses = manual.find(".SH EXIT STATUS");
  for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n"}) {
    const std::size_t at = manual.find(status, statuses);
    const std::size_t next = manual.find(".TP", at);
    // The text looked at runs from the status to the next .TP, so a mention under another status
    // does not count. If no .TP follows, next is npos and substr simply stops at the end of the
    // manual.
    EXPECT_NE(manual.substr(at, next - at).find("\\-\\-repack"), std::string::npos) << status;
  }
}

// -j takes 1 to 32 threads, in any of getopt's shapes; 0 (the default)
// until given. Numbers are decimal digits, leading zeros or not ("08" and
// "032" alike); anything else, or a number out of the range however long
// its digits, is a usage error.
TEST(Options, Jobs) {
  // In -qj4 the q is a flag and j takes the 4, while --jo is short for --jobs. The row with 25
  // digits has the value 1, so the value decides and not the number of digits.
  const std::vector<std::pair<std::vector<std::string>, int>> good = {
      {{"OP.PAK"}, 0}, {{"-j1", "OP.PAK"}, 1}, {{"-j", "8", "OP.PAK"}, 8}, {{"--jobs=32", "OP.PAK"}, 32},
      {{"--jobs", "16", "OP.PAK"}, 16}, {{"-qj4", "OP.PAK"}, 4}, {{"--jo=2", "OP.PAK"}, 2},
      {{"-j", "08", "OP.PAK"}, 8}, {{"-j032", "OP.PAK"}, 32}, {{"--jobs=0009", "OP.PAK"}, 9},
      {{"-j", "0000000000000000000000001", "OP.PAK"}, 1}};
  for (const auto& [args, jobs] : good) {
    SCOPED_TRACE(args.front());
    const Options o = parse(args);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.jobs, jobs);
  }
  // Each text is passed as an argument of its own, so -1 must be taken as the value of --jobs and
  // not as an option. The number of twenty nines does not fit in 64 bits and must still be
  // refused, not wrapped into the range.
  for (const char* bad : {"0", "00", "33", "033", "100", "99999999999999999999", "-1", "+4", "4x", " 4", "0x8", ""}) {
    SCOPED_TRACE(bad);
    // The message repeats the value unchanged, so the empty one leaves two spaces in a row before
    // the bracket.
    EXPECT_EQ(parse({"--jobs", bad, "OP.PAK"}).error, std::string("bad number of jobs ") + bad + " (1 to 32)");
  }
  EXPECT_EQ(parse({"OP.PAK", "-j"}).error, "option -j needs a number of threads");
  // Only the bounds are checked, so the default may be any number from 1 to 16, which lies within
  // the 1 to 32 that -j accepts.
  EXPECT_GE(default_jobs(), 1);
  EXPECT_LE(default_jobs(), 16);
}

TEST(Options, Repack) {
  const Options o = parse({"--repack", "edits", "-o", "out", "--nearest", "--list", "game"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.repack.value_or(""), "edits");
  EXPECT_EQ(o.output_dir.value_or(""), "out");
  EXPECT_EQ(o.archives, std::vector<std::string>{"game"});
  EXPECT_TRUE(o.nearest);
  EXPECT_TRUE(o.list);
  // The form with an equals sign must give the same folder as the separate argument above.
  EXPECT_EQ(parse({"--repack=edits", "-o", "out", "game"}).repack.value_or(""), "edits");
  EXPECT_EQ(parse({"--repack", "edits", "game"}).error, "--repack needs -o OUT, the folder for the new set");
  // No game folder and two of them give the same message, because exactly one is required.
  EXPECT_EQ(parse({"--repack", "edits", "-o", "out"}).error, "--repack needs the game folder, one");
  EXPECT_EQ(parse({"--repack", "edits", "-o", "out", "a", "b"}).error, "--repack needs the game folder, one");
  EXPECT_EQ(parse({"--nearest", "OP.PAK"}).error, "--nearest needs --repack");
  // Here --repack itself lacks its value, and that is reported ahead of the missing -o and game
  // folder.
  EXPECT_EQ(parse({"--repack"}).error, "option --repack needs the folder of edited pictures");
}

// The options a conversion has mean something with --repack too, or are a
// usage error there: none is taken and ignored. --format (and so
// --transparent) sets the repack page's pictures, so it needs --gallery.
TEST(Options, OptionsWithRepack) {
  const std::vector<std::string> repack = {"--repack", "edits", "-o", "out"};
  // Builds a complete repack command line with the extra options in the middle and the game folder
  // last, so an error can only come from the options under test.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = repack;
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("game");
    return parse(args);
  };
  const Options all = with({"-q", "-n", "-j3", "--only", "ADV0*", "--only", "op*", "--changed-only", "--gallery",
                            "--format", "png", "--transparent"});
  EXPECT_EQ(all.error, "");
  // format_given records that --format was used, which the kind alone cannot tell, since bmp is
  // also the default.
  EXPECT_TRUE(all.quiet && all.no_clobber && all.changed_only && all.gallery && all.format_given);
  EXPECT_EQ(all.jobs, 3);
  EXPECT_EQ(all.only, (std::vector<std::string>{"ADV0*", "op*"}));
  EXPECT_TRUE(all.format.kind == ImageFormat::png && all.format.transparent);
  EXPECT_EQ(with({"--gallery", "--format", "bmp"}).error, "");
  // A listing goes together with these options under --repack; the table below shows that
  // --gallery does not.
  EXPECT_EQ(with({"--list", "--changed-only", "-n"}).error, "");
  // Even --format bmp, which only repeats the default, is refused without --gallery. When
  // --transparent comes with --format png but no --gallery, the message is the one about --format;
  // with --gallery but no PNG format, it is the one about --transparent.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--format", "png"}, "with --repack, --format sets the pictures of the repack page, which --gallery writes"},
      {{"--format", "bmp"}, "with --repack, --format sets the pictures of the repack page, which --gallery writes"},
      {{"--format", "png", "--transparent"},
       "with --repack, --format sets the pictures of the repack page, which --gallery writes"},
      {{"--transparent", "--gallery"}, "--transparent needs --format png"},
      {{"--gallery", "--list"}, "--gallery shows the pictures written; --list writes none"},
  };
  for (const auto& [more, error] : refused) {
    SCOPED_TRACE(more.front());
    EXPECT_EQ(with(more).error, error);
  }
  // The reverse case: an option that belongs to a repack is refused in a plain conversion, as
  // --nearest is above.
  EXPECT_EQ(parse({"--changed-only", "OP.PAK"}).error, "--changed-only needs --repack");
}

}  // namespace
}  // namespace pak2bmp
