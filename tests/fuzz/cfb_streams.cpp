// Writes one stream of a compound file to standard output, read by the
// program's own container code: how the .xls fuzz seeds get the BIFF record
// stream of a corpus workbook.
//
// usage: cfb_streams FILE [STREAM...]   (the first stream present is written)
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/cfb/compound_file.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE STREAM...\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    const auto file = oq::cfb::CompoundFile::fromMemory(bytes);
    const auto names = file->streamNames();
    for (int i = 2; i < argc; ++i) {
      for (const std::string& name : names) {
        if (name != argv[i]) continue;
        const std::string stream = file->readStream(name);
        std::fwrite(stream.data(), 1, stream.size(), stdout);
        return 0;
      }
    }
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
}
