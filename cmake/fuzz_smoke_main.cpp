// Runs a fuzz target without libFuzzer, so that every build compiles it and
// the tests run it on a fixed set of inputs: the files named on the command
// line, or else a thousand pseudo-random inputs from a fixed seed. A target
// that no longer builds, or that fails on plain input, is caught here; the
// search for new inputs is the libFuzzer build's job.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int runs = 0;
  // Every file is read before the first run: a target may change the
  // current folder.
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  for (const auto& bytes : inputs) {
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++runs;
  }
  if (argc == 1) {
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::vector<uint8_t> bytes;
    for (; runs < 1000; ++runs) {
      // Mostly short inputs, now and then one of several blocks.
      const size_t size = runs % 10 == 9 ? next() % 70000 : next() % 2048;
      bytes.resize(size);
      for (auto& b : bytes) b = static_cast<uint8_t>(next());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
  }
  std::printf("%d inputs\n", runs);
  return 0;
}
