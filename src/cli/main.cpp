#include <string>
#include <vector>

#include "cli/run.hpp"
#include "platform/platform.hpp"

namespace {

int run_program(std::vector<std::string> args) {
  pak2bmp::platform::prepare_process();
  if (args.empty()) args.emplace_back();
  auto env = pak2bmp::platform_env();
  const int status = pak2bmp::run(args, env);
  return pak2bmp::close_standard_output(env, status);
}

}  // namespace

#ifdef _WIN32
// The Windows program takes its command line in UTF-16, so that names in any
// script arrive whole whatever the code page; inside, they are UTF-8.
int wmain(int argc, wchar_t** argv) { return run_program(pak2bmp::platform::utf8_arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run_program(std::vector<std::string>(argv, argv + argc)); }
#endif
