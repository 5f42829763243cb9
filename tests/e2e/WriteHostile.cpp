// Writes a hostile file for the end-to-end tests: lumora_write_hostile crashing-psd PATH
#include "HostileCorpus.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "crashing-psd") != 0) {
        std::fprintf(stderr, "usage: %s crashing-psd PATH\n", argv[0]);
        return 2;
    }
    lumora::corpus::WriteFile(argv[2], lumora::corpus::CrashingPsd());
    return 0;
}
