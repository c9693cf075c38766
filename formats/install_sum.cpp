/*
 * Turns INSTALL.SUM text into an InstallSum and back, and computes the CRC-32 its archive lines
 * carry. Parsing cuts the text into lines and gives each to read_line, which takes fields off a
 * cursor, checks them and stores them straight into the caller's struct; the first fault ends the
 * parse. Formatting runs the other way through the put_ helpers, which share one running position
 * and refuse to pass the capacity. The checksum code stands apart from both; its only state is the
 * tables and their flag, shared by all calls.
 */
#include "formats/install_sum.h"

// A big-endian load would put the first byte in the high bits, and crc32_update would look each
// byte up in the wrong table.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC reads words little-endian");

namespace {

// Four tables, so the update takes four bytes a step (the first is the classic byte table):
// on DOS at 3000 cycles the check of an archive is the user's wait.
uint32_t crc_table[4][256];
bool crc_table_made = false;

constexpr uint8_t end_of_text = 0x1A;
constexpr char space_keyword[] = "space";

// A cursor over one line, which ends at `end` (its line end not included).
struct LineReader {
    const uint8_t* at;
    const uint8_t* end;
};

bool is_blank(uint8_t c) {
    return c == ' ' || c == '\t';
}

void skip_blanks(LineReader& r) {
    while (r.at < r.end && is_blank(*r.at)) ++r.at;
}

// The next field: the characters up to a blank or the end of the line.
bool next_field(LineReader& r, const uint8_t** field, size_t* length) {
    skip_blanks(r);
    *field = r.at;
    while (r.at < r.end && !is_blank(*r.at)) ++r.at;
    *length = static_cast<size_t>(r.at - *field);
    return *length > 0;
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 8 digits fill the 32 bits, so the shift never drops one; a CRC with leading zeros must
// be written with them. *crc is set only on success.
bool read_crc(const uint8_t* field, size_t length, uint32_t* crc) {
    if (length != 8) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        const int digit = hex_value(field[i]);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    *crc = value;
    return true;
}

bool read_decimal(const uint8_t* field, size_t length, uint32_t* number) {
    // Leading zeros count towards the 10 characters, so 00000000001 is refused.
    if (length == 0 || length > 10) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        const uint32_t digit = static_cast<uint32_t>(field[i] - '0');
        // Tests before multiplying, since the product could wrap. With value 429496729, digit 5
        // gives the limit 429496729 and passes as 4294967295; digit 6 gives 429496728 and is
        // refused.
        if (value > (0xFFFFFFFFu - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *number = value;
    return true;
}

// The match is case-sensitive: "SPACE" is taken for an archive line and ends as bad_crc.
bool is_space_keyword(const uint8_t* field, size_t length) {
    if (length != sizeof space_keyword - 1) return false;
    for (size_t i = 0; i < length; ++i)
        if (field[i] != static_cast<uint8_t>(space_keyword[i])) return false;
    return true;
}

// The length test keeps the name within its 12-character field. Blanks need no test, because
// next_field has already stopped at them; bytes from 80h up pass.
bool fits_name(const uint8_t* field, size_t length) {
    if (length == 0 || length > archive_name_capacity) return false;
    for (size_t i = 0; i < length; ++i)
        if (field[i] < 0x20 || field[i] == 0x7F || field[i] == '"') return false;
    return true;
}

SumFault read_line(LineReader r, InstallSum* sum, bool* had_space) {
    const uint8_t* field;
    size_t length;
    if (!next_field(r, &field, &length)) return SumFault::none;  // blank
    if (*had_space) return SumFault::after_space;
    if (is_space_keyword(field, length)) {
        if (!next_field(r, &field, &length) || !read_decimal(field, length, &sum->space))
            return SumFault::bad_number;
        *had_space = true;
    } else {
        // Must come before the reference below is formed: with 50 archives stored, the index would
        // be one past the array.
        if (sum->archive_count >= max_archives) return SumFault::too_many;
        ArchiveSum& archive = sum->archives[sum->archive_count];
        if (!read_crc(field, length, &archive.crc32)) return SumFault::bad_crc;
        if (!next_field(r, &field, &length) || !read_decimal(field, length, &archive.size))
            return SumFault::bad_number;
        if (!next_field(r, &field, &length) || !fits_name(field, length)) return SumFault::bad_name;
        short_string_set(archive.name, reinterpret_cast<const char*>(field),
                         static_cast<uint16_t>(length));
        // Counted only once all three fields are good, so a half-filled entry stays outside the
        // count. Extra text is found later, when the entry is already counted.
        ++sum->archive_count;
    }
    skip_blanks(r);
    return r.at == r.end ? SumFault::none : SumFault::extra_text;
}

// Appends the decimal digits of n; false when out is full.
bool put_decimal(char* out, size_t capacity, size_t* at, uint32_t n) {
    // Ten digits hold the largest value, 4294967295. They are produced lowest first, 305 as 5, 0,
    // 3, and copied out backwards; the do loop makes 0 come out as one digit.
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (*at + static_cast<size_t>(count) > capacity) return false;
    while (count > 0) out[(*at)++] = digits[--count];
    return true;
}

bool put_text(char* out, size_t capacity, size_t* at, const char* text, size_t length) {
    if (*at + length > capacity) return false;
    for (size_t i = 0; i < length; ++i) out[(*at)++] = text[i];
    return true;
}

// Highest digit first, with leading zeros kept, because read_crc accepts nothing shorter than 8.
bool put_hex8(char* out, size_t capacity, size_t* at, uint32_t n) {
    const char digits[] = "0123456789abcdef";
    if (*at + 8 > capacity) return false;
    for (int i = 7; i >= 0; --i) out[(*at)++] = digits[(n >> (4 * i)) & 15];
    return true;
}

}  // namespace

SumParse parse_install_sum(const uint8_t* text, size_t length, InstallSum* sum) {
    sum->archive_count = 0;
    sum->space = 0;
    if (length > max_install_sum_size) return {SumFault::too_long, 0};
    const uint8_t* end = text;
    while (end < text + length && *end != end_of_text) ++end;
    bool had_space = false;
    uint16_t line = 0;
    const uint8_t* at = text;
    while (at < end) {
        ++line;
        const uint8_t* line_end = at;
        while (line_end < end && *line_end != '\n') ++line_end;
        // Taken before the CR is trimmed, so the next line starts after the whole line end. For
        // "AB" CR LF, next is at + 4 while line_end drops to at + 2.
        const uint8_t* next = line_end < end ? line_end + 1 : line_end;
        if (line_end > at && line_end[-1] == '\r') --line_end;
        const SumFault fault = read_line(LineReader{at, line_end}, sum, &had_space);
        if (fault != SumFault::none) return {fault, line};
        at = next;
    }
    if (!had_space) return {SumFault::no_space, line};
    return {SumFault::none, 0};
}

// A result of 0 may leave part of the text in out. No NUL is added, so the caller must go by the
// length.
size_t format_install_sum(const InstallSum& sum, char* out, size_t capacity) {
    size_t at = 0;
    for (uint8_t k = 0; k < sum.archive_count && k < max_archives; ++k) {
        const ArchiveSum& a = sum.archives[k];
        if (!put_hex8(out, capacity, &at, a.crc32) || !put_text(out, capacity, &at, " ", 1) ||
            !put_decimal(out, capacity, &at, a.size) || !put_text(out, capacity, &at, " ", 1) ||
            !put_text(out, capacity, &at, a.name.text, a.name.length) ||
            !put_text(out, capacity, &at, "\r\n", 2))
            return 0;
    }
    if (!put_text(out, capacity, &at, space_keyword, sizeof space_keyword - 1) ||
        !put_text(out, capacity, &at, " ", 1) || !put_decimal(out, capacity, &at, sum.space) ||
        !put_text(out, capacity, &at, "\r\n", 2))
        return 0;
    return at;
}

void make_crc32_table() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[0][n] = c;
    }
    // Entry n of table k: byte n followed by k zero bytes.
    for (uint32_t n = 0; n < 256; ++n) {
        // Each step feeds one more zero byte into the entry of the table before, so the first
        // table must be complete by now.
        uint32_t c = crc_table[0][n];
        for (int k = 1; k < 4; ++k) {
            c = crc_table[0][c & 0xFF] ^ (c >> 8);
            crc_table[k][n] = c;
        }
    }
    crc_table_made = true;
}

// The complement on leaving is undone by the one on entering the next call, so data may come in
// pieces of any size with the last result passed back in.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t count) {
    if (!crc_table_made) make_crc32_table();
    uint32_t c = ~crc;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t word;
        __builtin_memcpy(&word, data + i, 4);  // one load; both machines are little-endian
        c ^= word;
        // The first byte in memory is the low one and has three more bytes after it, hence table
        // 3; the last has none, hence table 0.
        c = crc_table[3][c & 0xFF] ^ crc_table[2][(c >> 8) & 0xFF] ^
            crc_table[1][(c >> 16) & 0xFF] ^ crc_table[0][c >> 24];
    }
    // The 0 to 3 bytes left over: a count of 10 takes two words and then two single bytes.
    for (; i < count; ++i) c = crc_table[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}
