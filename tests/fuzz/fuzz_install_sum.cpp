// INSTALL.SUM's reader on arbitrary bytes (libFuzzer with ASan: no byte read beyond the
// input): whatever it accepts holds at most 50 archives of names that fit, and writing the
// result and reading it again gives the same sums.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "formats/install_sum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    InstallSum sum;
    memset(&sum, 0xAA, sizeof sum);
    const SumParse parse = parse_install_sum(bytes.data(), bytes.size(), &sum);
    if (sum.archive_count > max_archives) abort();
    if (parse.fault != SumFault::none) return 0;
    for (uint8_t k = 0; k < sum.archive_count; ++k)
        if (sum.archives[k].name.length == 0 || sum.archives[k].name.length > 12) abort();
    char text[max_install_sum_size];
    const size_t n = format_install_sum(sum, text, sizeof text);
    if (n == 0) abort();  // 50 of the longest lines still fit
    InstallSum again;
    if (parse_install_sum(reinterpret_cast<const uint8_t*>(text), n, &again).fault !=
            SumFault::none ||
        again.archive_count != sum.archive_count || again.space != sum.space)
        abort();
    for (uint8_t k = 0; k < sum.archive_count; ++k) {
        const ArchiveSum& a = sum.archives[k];
        const ArchiveSum& b = again.archives[k];
        if (a.crc32 != b.crc32 || a.size != b.size || a.name.length != b.name.length ||
            memcmp(a.name.text, b.name.text, a.name.length) != 0)
            abort();
    }
    return 0;
}
