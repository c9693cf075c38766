// The release checked against its INSTALL.SUM before anything is made: every archive's size
// and CRC-32, and the free space where the destination goes.
#include "app/program_state.h"
#include "app/startup.h"
#include "formats/install_sum.h"
#include "install/install.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "screen/crunched.h"
#include "screen/images.h"

namespace {

// What a check reads, on the stack for its time: DOS keeps its one segment's bss for the rest.
struct CheckBuffers {
    // Holds the parsed list apart from the block, because check_archive overwrites the block with
    // archive data while check_release is still walking the entries here.
    InstallSum sums;
    // INSTALL.SUM, then each archive, a block at a time.
    uint8_t block[text_read_block];
};
// The block must be strictly larger than the limit: read_sums stops at a full block, and an
// overlong file must still yield a length above the limit to be told from one that just fits.
static_assert(sizeof CheckBuffers::block > max_install_sum_size);

// The reasons that carry figures or a line number are made here.
char reason[100];

// The free row of the installing notice, under ".. INSTALLING ..", white on cyan.
constexpr int progress_x = 29;
constexpr int progress_y = 13;
// Cell 0 is blank, the name takes cells 1 to 12 at most, the percentage is right-aligned in 15 to
// 17, the sign stands in 18 and cell 19 is blank.
constexpr int progress_width = 20;

// Appends to the shared reason buffer at *at and moves *at on. Text beyond 99 characters is
// dropped silently, and the buffer ends in a zero after every call, so a caller that starts with
// *at = 0 simply overwrites the previous reason.
void put(const char* text, uint16_t* at) {
    while (*text != 0 && *at + 1u < sizeof reason) reason[(*at)++] = *text++;
    reason[*at] = 0;
}

// The digits come out lowest first and are then turned round. The largest value, 4294967295, has
// ten digits, so eleven cells hold it with its zero; the do loop makes 0 come out as "0" and not
// as nothing.
void put_number(uint32_t n, uint16_t* at) {
    char digits[11];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    char text[11];
    for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    text[count] = 0;
    put(text, at);
}

// Callers pass a literal or the static reason buffer, so the text outlives the check's stack.
// Without an archive the name's length is set to 0, which also clears a name left from before.
void fail(const char* why, const ShortString<12>* archive) {
    program_state.install_failed = 1;
    program_state.failure_reason = why;
    program_state.failed_archive.length = 0;
    if (archive != nullptr) program_state.failed_archive = *archive;
}

const char* malformed(SumParse parse) {
    uint16_t at = 0;
    put("INSTALL.SUM is malformed: ", &at);
    switch (parse.fault) {
        case SumFault::too_long:
            put("it is too long.", &at);
            return reason;
        case SumFault::too_many:
            put("more than 50 archives.", &at);
            return reason;
        case SumFault::no_space:
            put("no space line.", &at);
            return reason;
        case SumFault::bad_crc:
            put("no CRC-32", &at);
            break;
        case SumFault::bad_number:
            put("no number of bytes", &at);
            break;
        case SumFault::bad_name:
            put("no archive name", &at);
            break;
        case SumFault::extra_text:
            put("more than its fields", &at);
            break;
        case SumFault::after_space:
            put("a line after the space", &at);
            break;
        case SumFault::none:
            break;
    }
    put(" on line ", &at);
    put_number(parse.line, &at);
    put(".", &at);
    return reason;
}

// False when INSTALL.SUM is there and cannot be used (the failure is set); *present says
// whether it is there at all.
bool read_sums(CheckBuffers& b, bool* present) {
    uint16_t handle;
    const uint16_t opened = dos_open(install_sum_name, open_read, &handle);
    *present = opened != 2;
    // Code 2, file not found, is the one error that counts as absence: check_release then lets the
    // installation go on unchecked. Any other error in opening is a failure.
    if (opened == 2) return true;
    if (opened != 0) {
        fail("INSTALL.SUM cannot be read.", nullptr);
        return false;
    }
    size_t length = 0;
    uint16_t code = 0;
    for (;;) {
        uint16_t done = 0;
        // Each read asks for what is left of the block, so short reads add up. Reading ends at an
        // error, at end of file (nothing read) or at a full block, before a read of zero bytes
        // could be asked for.
        code = dos_read(handle, b.block + length, static_cast<uint16_t>(sizeof b.block - length),
                        &done);
        length += done;
        if (code != 0 || done == 0 || length == sizeof b.block) break;
    }
    dos_close(handle);
    if (code != 0) {
        fail("INSTALL.SUM cannot be read.", nullptr);
        return false;
    }
    const SumParse parse = parse_install_sum(b.block, length, &b.sums);
    if (parse.fault != SumFault::none) {
        fail(malformed(parse), nullptr);
        return false;
    }
    return true;
}

void show_progress(const ShortString<12>& name, uint8_t percent) {
    char line[progress_width];
    for (char& c : line) c = ' ';
    for (uint8_t i = 0; i < name.length; ++i) line[1 + i] = name.text[i];
    line[progress_width - 2] = '%';
    // Writes digits from the right and stops when none is left: 7 fills cell 17 alone, 100 fills
    // 15 to 17, and 0 still shows one digit.
    for (int i = progress_width - 3; i >= progress_width - 5; --i) {
        line[i] = static_cast<char>('0' + percent % 10);
        percent = static_cast<uint8_t>(percent / 10);
        if (percent == 0) break;
    }
    goto_xy(progress_x, progress_y);
    check_io(write_text(line, progress_width));
}

// An empty archive counts as complete, which also keeps the division below from a zero divisor.
uint8_t percent_of(uint32_t done, uint32_t size) {
    if (size == 0 || done >= size) return 100;
    // Within 32 bits for any size.
    return static_cast<uint8_t>(size < 0x028F5C28u ? done * 100 / size : done / (size / 100));
}

enum class ArchiveState : uint8_t { good, missing, damaged, broken_off };

// Takes size and CRC in a single pass, polling for a break before each block. An archive that
// cannot be opened or fails in reading is reported as missing; the handle is closed on every path
// after a successful open.
ArchiveState check_archive(CheckBuffers& b, const ArchiveSum& expected, bool on_screen) {
    char name[13];
    short_string_to_z(expected.name, name, sizeof name);
    uint16_t handle;
    if (dos_open(name, open_read, &handle) != 0) return ArchiveState::missing;
    uint32_t crc = 0;
    uint32_t size = 0;
    // Above any real percentage, so the first block always draws the row; later blocks redraw it
    // only when the figure changes.
    uint8_t shown = 101;
    ArchiveState state = ArchiveState::good;
    for (;;) {
        if (break_pending()) {
            // On the screen the console takes the break as at every other moment.
            if (on_screen) write_text("", 0);
            state = ArchiveState::broken_off;
            break;
        }
        uint16_t done = 0;
        if (dos_read(handle, b.block, sizeof b.block, &done) != 0) {
            state = ArchiveState::missing;
            break;
        }
        if (done == 0) break;
        crc = crc32_update(crc, b.block, done);
        // More than it should hold is damage too; nothing is read past 4 GiB.
        if (done > expected.size - size) {
            state = ArchiveState::damaged;
            break;
        }
        // The test above keeps size from passing expected.size, so its subtraction cannot wrap.
        // With 1000 expected and 900 read, a block of 200 exceeds the remaining 100 and ends the
        // check.
        size += done;
        const uint8_t percent = percent_of(size, expected.size);
        if (on_screen && percent != shown) show_progress(expected.name, percent);
        shown = percent;
    }
    dos_close(handle);
    // Catches an archive that ends early or differs in content. Only a good state is changed, so a
    // break or a read error keeps its own report.
    if (state == ArchiveState::good && (size != expected.size || crc != expected.crc32))
        state = ArchiveState::damaged;
    return state;
}

bool check_space(const ShortString<255>& destination, uint32_t needed) {
    char where[256];
    short_string_to_z(destination, where, sizeof where);
    uint32_t free = 0;
    // A drive that cannot be asked is left to the making of the destination to report.
    if (dos_get_free_space(where, &free) != 0 || free >= needed) return true;
    uint16_t at = 0;
    put("Not enough free space: ", &at);
    put_number(needed, &at);
    put(" bytes needed, ", &at);
    put_number(free, &at);
    put(" free.", &at);
    fail(reason, nullptr);
    return false;
}

}  // namespace

// Stops at the first bad archive and asks for the space last, once all archives have passed. On
// false the failure is already set in program_state, so callers need only leave.
bool check_release(const ShortString<255>& destination, bool on_screen) {
    CheckBuffers b;
    bool present;
    if (!read_sums(b, &present)) return false;
    if (!present) return true;
    if (on_screen) {
        hide_cursor();
        draw_crunched(progress_panel, progress_panel_offset);
        set_text_color(15);
        set_text_background(3);
    }
    for (uint8_t k = 0; k < b.sums.archive_count; ++k) {
        const ArchiveSum& archive = b.sums.archives[k];
        // The line is begun before the archive is read and finished with the outcome afterwards,
        // so a long check shows which archive it is at.
        if (!on_screen) {
            check_io(write_text("Checking "));
            check_io(write_text(archive.name));
            check_io(write_text(" ... "));
        }
        const ArchiveState state = check_archive(b, archive, on_screen);
        if (!on_screen) {
            check_io(write_line(state == ArchiveState::good      ? "ok"
                                : state == ArchiveState::missing ? "missing"
                                : state == ArchiveState::damaged ? "damaged"
                                                                 : "broken off"));
        }
        if (state == ArchiveState::missing) {
            fail("The archive is missing or cannot be read:", &archive.name);
            return false;
        }
        if (state == ArchiveState::damaged) {
            fail("The archive is damaged (not as INSTALL.SUM says):", &archive.name);
            return false;
        }
        if (state == ArchiveState::broken_off) {
            // The break has been dealt with here; left pending, it would be taken again by the
            // next code that polls for it.
            clear_break();
            program_state.install_broken_off = 1;
            fail("The installation was broken off while checking", &archive.name);
            return false;
        }
    }
    // Drawing the panel again wipes the last name and percentage off the progress row.
    if (on_screen) draw_crunched(progress_panel, progress_panel_offset);
    return check_space(destination, b.sums.space);
}
