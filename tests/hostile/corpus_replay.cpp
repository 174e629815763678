// Runs a libFuzzer target's entry point over every file below the folders given, as the test
// suite's replay of the fuzzers' corpora (built with the ordinary compiler, no libFuzzer). A
// target that finds its input wrong aborts, which fails the test; so does a sanitizer report.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    int nFiles = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!fs::is_directory(argv[i], ec)) {
            std::fprintf(stderr, "no corpus folder %s\n", argv[i]);
            return 2;
        }
        for (const auto& entry : fs::recursive_directory_iterator(argv[i])) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
            std::fprintf(stderr, "%s\n", entry.path().c_str());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++nFiles;
        }
    }
    std::printf("%d inputs replayed\n", nFiles);
    // An empty corpus would prove nothing.
    return nFiles > 0 ? 0 : 1;
}
