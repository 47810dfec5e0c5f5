// libFuzzer target over the three table-file readers: any file content, in
// each form (plain, CSV, ENR, Touchstone), must read without faults and
// leave a consistent table or the old one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "instrument/TableFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string base = "/tmp/fuzz_tables_" + std::to_string(getpid());
    static const char* kExtensions[] = {".txt", ".csv", ".enr", ".s2p"};
    for (const char* ext : kExtensions) {
        const std::string path = base + ext;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        vinstr::CDoubleMatrix table;
        table.SetSize(2, 1);
        const int result =
            std::string(ext) == ".s2p" ? vinstr::ReadTouchstone(path, table) : vinstr::ReadTableFile(table, path);
        volatile double sink = 0;
        for (std::size_t r = 0; r < table.GetRowCount(); ++r)
            for (std::size_t c = 0; c < table.GetColumnCount(); ++c) sink = sink + table.GetValue(c, r);
        (void)result;
        std::remove(path.c_str());
    }
    return 0;
}
