// library_convert -o DIR [--threads N] FILE...: the OpenEXR library's peer
// of `mondrel convert`, for timing the two as whole processes side by side.
// N is the library's own thread count (0: one thread, as its default).
#include <ImfThreading.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench/library_convert.h"

int main(int argc, char** argv) {
  std::string folder;
  int threads = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-o" && i + 1 < argc) {
      folder = argv[++i];
    } else if (argument == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      files.push_back(argument);
    }
  }
  if (folder.empty() || files.empty()) {
    std::fprintf(stderr, "usage: library_convert -o DIR [--threads N] FILE...\n");
    return 2;
  }
  OPENEXR_IMF_NAMESPACE::setGlobalThreadCount(threads);
  std::filesystem::create_directories(folder);
  int failed = 0;
  for (const std::string& file : files) {
    try {
      LibraryConvert(file, folder);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), error.what());
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
