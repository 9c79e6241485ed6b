#include <cstdio>

int main() {
  std::fputs("orlanthe-quovaris-cli: not built yet\n", stderr);
  return 1;
}
