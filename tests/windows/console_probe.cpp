// A small Windows program for the checks under Wine: it writes its
// arguments through the platform's console writer, so that a check can see
// the bytes that writer gives a file, a pipe or a console. The program
// itself cannot be made to print its memory message on cue; this can.
//
//   console_probe --code-page        the ANSI code page, as a number
//   console_probe --memory           the memory message
//   console_probe TEXT...            each TEXT and a line end
//
// on standard output; "--stderr" before one of the last two sends that one
// to standard error instead.
//
// Exits 1 when a write failed.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.hpp"

int wmain(int argc, wchar_t** argv) {
  namespace platform = pak2bmp::platform;
  const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
  bool ok = true;
  std::FILE* stream = stdout;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--code-page") {
      ok = platform::write_text(stdout, std::to_string(GetACP()) + "\n") && ok;
    } else if (args[i] == "--memory") {
      ok = platform::write_text(stream, platform::memory_message()) && ok;
      stream = stdout;
    } else if (args[i] == "--stderr") {
      stream = stderr;
    } else {
      ok = platform::write_text(stream, args[i] + "\n") && ok;
      stream = stdout;
    }
  }
  ok = platform::write_text(stdout, {}, true) && ok;
  return ok ? 0 : 1;
}
