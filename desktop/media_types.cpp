// Writes the media types of every format the programs read, one a line, to the
// file named by its argument: the launcher entry and the AppStream metadata
// list what the readers' own table lists.

#include <fstream>
#include <iostream>

#include "engine/workbook.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: oq_media_types FILE\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (const std::string& type : oq::workbookMediaTypes()) out << type << '\n';
  out.close();
  if (!out) {
    std::cerr << "oq_media_types: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
