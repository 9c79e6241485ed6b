// Feeds inputs to a fuzz harness's entry point without a fuzzing engine, as
// the engine replays a corpus: every file named and every file below every
// folder named, in name order. Built with the ordinary compiler, so that the
// tests replay the harnesses' seeds and findings on every run.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// An input that takes longer than this hangs (the fuzzing runs use -timeout=5).
constexpr unsigned kSecondsPerInput = 60;

// The input being fed, for the line a crash or a hang prints.
char current[4096] = "";

void tellAndEnd(int sig) {
  const char* what = sig == SIGALRM ? "hung on " : "crashed on ";
  (void)!::write(2, what, std::strlen(what));
  (void)!::write(2, current, std::strlen(current));
  (void)!::write(2, "\n", 1);
  ::signal(sig == SIGALRM ? SIGABRT : sig, SIG_DFL);
  ::raise(sig == SIGALRM ? SIGABRT : sig);
}

void collect(const fs::path& p, std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (!fs::is_directory(p, ec)) {
    inputs.push_back(p);
    return;
  }
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) inputs.push_back(it->path());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) collect(argv[i], inputs);
  std::sort(inputs.begin(), inputs.end());
  for (int sig : {SIGABRT, SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGALRM}) ::signal(sig, tellAndEnd);
  std::size_t bytes = 0;
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", input.c_str());
      return 1;
    }
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::snprintf(current, sizeof current, "%s", input.c_str());
    ::alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ::alarm(0);
    bytes += data.size();
  }
  std::printf("%zu inputs replayed (%zu bytes)\n", inputs.size(), bytes);
  return 0;
}
