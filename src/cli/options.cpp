#include "cli/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <thread>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

namespace {

// What getopt_long returns for an option: its short letter, or a value above
// every character for the options that have only a long name.
enum OptionId : int {
  kOutput = 'o',
  kNoClobber = 'n',
  kQuiet = 'q',
  kHelp = 'h',
  kJobs = 'j',
  kFormat = 0x100,
  kTransparent,
  kList,
  kOnly,
  kGallery,
  kRepack,
  kNearest,
  kChangedOnly,
  kVersion,
};

// One row per option: the parser's tables and the option lines of --help
// are both made from it, so that an option is one row here and one case in
// apply() below.
struct OptionRow {
  std::string_view name;   // the long name, without "--"
  int id;                  // a short letter when id < 0x100
  std::string_view value;  // the value's name in --help; empty: takes none
  std::string_view needs;  // what a missing value should have been
  std::string_view help;   // --help text; '\n' starts a continuation line
};

constexpr std::array kOptionTable{
    OptionRow{"output", kOutput, "DIR", "a folder",
               platform::kPicturesBesideProgram
                   ? "write the pictures into DIR, made with its parents when\nmissing (default: the program's folder)"
                   : "write the pictures into DIR, made with its parents when\nmissing (default: the current folder)"},
    OptionRow{"format", kFormat, "FMT", "bmp or png",
               "bmp (the default) or png: 8-bit paletted PNG files, such\nas OP000.PNG, with the same palette and pixels;\n"
               "with --repack, the pictures of the repack page"},
    OptionRow{"transparent", kTransparent, "", "", "with --format png: colour index 0 is fully transparent"},
    OptionRow{"list", kList, "", "",
               "write nothing; print the name, size, entry and layout of\neach picture a run would write, and its refusals"},
    OptionRow{"only", kOnly, "PATTERN", "a pattern",
               "convert or list only the pictures whose file names\nmatch PATTERN, a shell pattern in any case "
               "(* ? [...]),\nsuch as 'ADV01*'; repeatable; with --repack, apply only\nthe edits whose file names match"},
    OptionRow{"jobs", kJobs, "N", "a number of threads",
               "encode and write the pictures on N threads, 1 to 32\n(default: one per hardware thread, at most 16); with\n"
               "--repack, the threads the repack may use"},
    OptionRow{"gallery", kGallery, "", "",
               "also write index.html into the output folder: a page\nshowing every picture the run wrote, by archive; with\n"
               "--repack, repack.html: each edit beside the game's\npicture and the new set's"},
    OptionRow{"no-clobber", kNoClobber, "", "",
               "never replace an existing file: such a picture is kept;\nwith --repack, a file of the new set that exists in\n"
               "OUT ends the run before anything is written"},
    OptionRow{"quiet", kQuiet, "", "",
               "no countdown and no completion message; the summary only\nwhen something was refused or warned about "
               "(with\n--repack: only the refusals, warnings and the summary)"},
    OptionRow{"repack", kRepack, "EDITS", "the folder of edited pictures",
               "put the edited pictures in EDITS (named as written, such\nas ADV32B.BMP) back into the game FOLDER, writing the\n"
               "new set into the folder -o names; with --list, only say\nwhat would be applied"},
    OptionRow{"nearest", kNearest, "", "",
               "with --repack: map the colours a true-colour edit has\nand its palette lacks to the nearest palette colour"},
    OptionRow{"changed-only", kChangedOnly, "", "",
               "with --repack: write into OUT only the files that differ\nfrom the game's (what a patch ships)"},
    OptionRow{"help", kHelp, "", "", "show this text"},
    OptionRow{"version", kVersion, "", "", "show the version"},
};

const OptionRow* row_for(int id) {
  for (const OptionRow& s : kOptionTable) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

bool has_short(const OptionRow& s) { return s.id < 0x100; }

// The option as the user wrote it: "--name" for a long one, "-c" for a short one.
std::string written(const OptionRow& s, std::string_view token) {
  if (token.rfind("--", 0) == 0 || !has_short(s)) return "--" + std::string(s.name);
  return std::string("-") + static_cast<char>(s.id);
}

// "bmp" or "png", in any case.
std::optional<ImageFormat> format_named(std::string_view given) {
  const std::string name = ascii_lower(given);
  if (name == "bmp") return ImageFormat::bmp;
  if (name == "png") return ImageFormat::png;
  return std::nullopt;
}

// A number in the one form every numeric option takes: decimal digits only
// (no sign, blank or base prefix), leading zeros allowed, so that "08",
// "008" and "8" are the same number; within [least, most].
std::optional<int> decimal_in(std::string_view given, int least, int most) {
  if (given.empty()) return std::nullopt;
  long long n = 0;
  for (const char c : given) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past `most` it stays past it, however many digits follow.
    if (n <= most) n = n * 10 + (c - '0');
  }
  if (n < least || n > most) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace

int default_jobs() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware > 16 ? 16 : static_cast<int>(hardware);
}

namespace {

// Takes one option and its value into `o`; sets o.error when the value is
// not usable.
void apply(int id, const std::string& value, Options& o) {
  switch (id) {
    case kOutput: o.output_dir = value; break;
    case kFormat:
      if (const auto kind = format_named(value)) {
        o.format.kind = *kind;
        o.format_given = true;
      } else {
        o.error = "unknown format " + value + " (bmp or png)";
      }
      break;
    case kTransparent: o.format.transparent = true; break;
    case kList: o.list = true; break;
    case kOnly: o.only.push_back(value); break;
    case kGallery: o.gallery = true; break;
    case kRepack: o.repack = value; break;
    case kNearest: o.nearest = true; break;
    case kChangedOnly: o.changed_only = true; break;
    case kJobs:
      if (const auto n = decimal_in(value, 1, kMaxJobs)) {
        o.jobs = *n;
      } else {
        o.error = "bad number of jobs " + value + " (1 to " + std::to_string(kMaxJobs) + ")";
      }
      break;
    case kNoClobber: o.no_clobber = true; break;
    case kQuiet: o.quiet = true; break;
    case kHelp: o.help = true; break;
    case kVersion: o.version = true; break;
    default: break;
  }
}

// The words for an argument getopt_long did not take. `token` is the
// argument it was reading. A known option was refused for its value: one
// that takes a value had none, one that takes none was given one (the C
// libraries differ in which of '?' and ':' they return for the latter).
std::string rejection(int optopt_value, std::string_view token) {
  if (const OptionRow* s = row_for(optopt_value)) {
    if (s->value.empty()) return "option " + written(*s, token) + " takes no value";
    return "option " + written(*s, token) + " needs " + std::string(s->needs);
  }
  if (optopt_value != 0) return std::string("unknown option -") + static_cast<char>(optopt_value);
  // A long option that is unknown, or the prefix of more than one.
  const std::string_view given = token.substr(0, token.find('='));
  std::string matches;
  int count = 0;
  for (const OptionRow& row : kOptionTable) {
    if (given.size() > 2 && ("--" + std::string(row.name)).rfind(given, 0) == 0) {
      matches += (count++ == 0 ? "" : ", ") + std::string("--") + std::string(row.name);
    }
  }
  if (count > 1) return "option " + std::string(given) + " is ambiguous (" + matches + ")";
  return "unknown option " + std::string(given);
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  // getopt_long takes a C argument vector; it may reorder the pointers.
  std::vector<std::string> strings(args);
  if (strings.empty()) strings.emplace_back("pak2bmp");
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(strings.size());

  // "-": every argument that is not an option comes back in its place (as
  // value 1), so the archives keep their order whatever POSIXLY_CORRECT
  // says; ":": a missing value is told apart from an unknown option, and
  // getopt_long prints nothing itself.
  std::string shorts = "-:";
  std::vector<option> longs;
  for (const OptionRow& s : kOptionTable) {
    const int has_arg = s.value.empty() ? no_argument : required_argument;
    if (has_short(s)) {
      shorts += static_cast<char>(s.id);
      if (has_arg == required_argument) shorts += ':';
    }
    longs.push_back({s.name.data(), has_arg, nullptr, s.id});
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  // optind 0 starts the parser afresh (glibc and mingw-w64 alike), so that
  // each call sees its own arguments.
  optind = 0;
  opterr = 0;
  int id;
  while ((id = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1) {
    if (id == 1) {
      o.archives.emplace_back(optarg);
      continue;
    }
    if (id == '?' || id == ':') {
      // The argument being read: optind has moved past it unless a cluster
      // of short options goes on.
      const int at = optind > argc ? argc - 1 : optind - 1;
      o.error = rejection(optopt, argv[at] != nullptr ? argv[at] : "");
      return o;
    }
    apply(id, optarg != nullptr ? optarg : "", o);
    if (!o.error.empty()) return o;
  }
  // After "--", the rest are archives whatever they look like.
  for (int i = optind; i < argc; ++i) o.archives.emplace_back(argv[i]);

  if (o.output_dir && o.output_dir->empty()) o.error = "the output folder is empty";
  if (o.error.empty() && o.format.transparent && o.format.kind != ImageFormat::png) {
    o.error = "--transparent needs --format png";
  }
  if (o.error.empty() && o.gallery && o.list) o.error = "--gallery shows the pictures written; --list writes none";
  if (o.error.empty() && o.nearest && !o.repack) o.error = "--nearest needs --repack";
  if (o.error.empty() && o.changed_only && !o.repack) o.error = "--changed-only needs --repack";
  // With --repack the format is the repack page's, so it needs the page.
  if (o.error.empty() && o.repack && o.format_given && !o.gallery) {
    o.error = "with --repack, --format sets the pictures of the repack page, which --gallery writes";
  }
  if (o.error.empty() && o.repack && !o.output_dir) o.error = "--repack needs -o OUT, the folder for the new set";
  if (o.error.empty() && o.repack && o.archives.size() != 1) o.error = "--repack needs the game folder, one";
  return o;
}

std::string help_text() {
  constexpr std::size_t kColumn = 23;  // where the help of each option starts
  std::string options;
  for (const OptionRow& s : kOptionTable) {
    std::string left = has_short(s) ? std::string("  -") + static_cast<char>(s.id) + ", " : "      ";
    left += "--" + std::string(s.name);
    if (!s.value.empty()) left += "=" + std::string(s.value);
    left.resize(std::max(left.size() + 1, kColumn), ' ');
    std::string text(s.help);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      text.insert(at + 1, kColumn, ' ');
    }
    options += left + text + "\n";
  }
  options += "  --" + std::string(kColumn - 4, ' ') + "end of options: every later argument is an archive\n";
  return "usage: pak2bmp [options] [ARCHIVE|FOLDER]...\n"
         "       pak2bmp --repack EDITS -o OUT [options] GAME\n"
         "\n"
         "Converts the pictures of ADV.PAK, ETC.PAK or OP.PAK (with INDEX.PAK in the\n"
         "same folder) into numbered 8-bit BMP files, such as OP000.BMP. The archives\n"
         "named are converted in turn; a FOLDER that holds INDEX.PAK stands for its\n"
         "ADV.PAK, ETC.PAK and OP.PAK. Without an argument the program asks for one.\n"
         "Output numbers are hexadecimal: ETC022.BMP is the 35th picture of ETC.PAK.\n"
         "After each archive it converts, a summary goes to standard error.\n"
         "With --repack, it puts edited pictures back into the archives of the game\n"
         "folder GAME and writes the new set into OUT; GAME is never written to.\n"
         "\n"
         "options:\n" +
         options +
         "\n"
         "Long options may be shortened to any unique prefix (--out for --output).\n"
         "\n"
         "exit status: 0 done, 1 fatal error or cancelled, 2 done but pictures or\n"
         "edits were refused, the input was damaged or an --only pattern chose\n"
         "nothing (see the warnings on standard error)\n";
}

std::vector<std::string> long_option_names() {
  std::vector<std::string> names;
  for (const OptionRow& s : kOptionTable) names.emplace_back(s.name);
  return names;
}

}  // namespace pak2bmp
