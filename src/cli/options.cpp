#include "cli/options.hpp"

#include "base/text.hpp"

namespace pak2bmp {

namespace {

// "bmp" or "png", in any case.
std::optional<ImageFormat> format_named(std::string_view given) {
  const std::string name = ascii_lower(given);
  if (name == "bmp") return ImageFormat::bmp;
  if (name == "png") return ImageFormat::png;
  return std::nullopt;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_end || a.size() < 2 || a[0] != '-') {
      if (!o.archive) o.archive = a;
      continue;
    }
    if (a == "--") {
      options_end = true;
    } else if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size()) {
        o.error = "option " + a + " needs a folder";
        return o;
      }
      o.output_dir = args[++i];
    } else if (a.rfind("--output=", 0) == 0) {
      o.output_dir = a.substr(9);
    } else if (a == "--format" || a.rfind("--format=", 0) == 0) {
      std::string name;
      if (a == "--format") {
        if (i + 1 >= args.size()) {
          o.error = "option --format needs bmp or png";
          return o;
        }
        name = args[++i];
      } else {
        name = a.substr(9);
      }
      const auto kind = format_named(name);
      if (!kind) {
        o.error = "unknown format " + name + " (bmp or png)";
        return o;
      }
      o.format.kind = *kind;
    } else if (a == "--transparent") {
      o.format.transparent = true;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      o.error = "unknown option " + a;
      return o;
    }
  }
  if (o.output_dir && o.output_dir->empty()) o.error = "the output folder is empty";
  if (o.error.empty() && o.format.transparent && o.format.kind != ImageFormat::png) {
    o.error = "--transparent needs --format png";
  }
  return o;
}

std::string help_text() {
  return "usage: pak2bmp [options] [ARCHIVE]\n"
         "\n"
         "Converts the pictures of ADV.PAK, ETC.PAK or OP.PAK (with INDEX.PAK in the\n"
         "same folder) into numbered 8-bit BMP files, such as OP000.BMP.\n"
         "Without ARCHIVE the program asks for one. When ARCHIVE is a folder that\n"
         "holds INDEX.PAK, each of ADV.PAK, ETC.PAK and OP.PAK found in it is\n"
         "converted in turn.\n"
         "\n"
         "options:\n"
         "  -o, --output DIR  write the pictures into DIR (default: the program's folder)\n"
         "      --format FMT  bmp (the default) or png: 8-bit paletted PNG files, such\n"
         "                    as OP000.PNG, with the same palette and pixels\n"
         "      --transparent with --format png: colour index 0 is fully transparent\n"
         "      --list        write nothing; print the name, size, entry and layout of\n"
         "                    each picture a run would write, and its refusals\n"
         "  -h, --help        show this text\n"
         "      --version     show the version\n"
         "  --                end of options\n"
         "\n"
         "exit status: 0 done, 1 fatal error or cancelled, 2 done but pictures were\n"
         "refused or the input was damaged (see the warnings on standard error)\n";
}

}  // namespace pak2bmp
