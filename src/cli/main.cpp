#include <string>
#include <vector>

#include "cli/run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back();
  auto env = pak2bmp::platform_env();
  return pak2bmp::run(args, env);
}
