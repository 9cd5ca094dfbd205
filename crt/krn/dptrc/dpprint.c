/* Print helpers of the kernel trace: hexadecimal and character dumps of
   memory areas, 16 bytes a line, with EBCDIC conversion of the character
   column and masking of logon identifiers and gateway passwords. */
#include "crt/krn/dptrc/dptrci.h"

#include <string.h>

/* Conversion tables; control characters become blanks, tab and line feed
   keep their positions. */
const unsigned char ct_ebcdic_to_ascii[256] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x09, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0xA0, 0xE2, 0x7B, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xC4, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0x7E, 0xDC, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xC2, 0x5B, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xF6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0xA7, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xDE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0x20, 0xC6, 0xA4,
    0xB5, 0xDF, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xFE, 0xAE,
    0xA2, 0xA3, 0xA5, 0xB7, 0xA9, 0x40, 0xB6, 0xBC, 0xBD, 0xBE, 0xAC, 0x7C, 0xAF, 0xA8, 0xB4, 0xD7,
    0xE4, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x20, 0xF4, 0xA6, 0xF2, 0xF3, 0xF5,
    0xFC, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0x7D, 0xF9, 0xFA, 0xFF,
    0xD6, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0x5C, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0x5D, 0xD9, 0xDA, 0x20,
};

/* For letters and digits this table undoes the one above, and the tests check both directions. It
   is no full inverse: many positions map to the blank 0x40 here and to 0x20 there, so converting a
   byte there and back can lose it. */
const unsigned char ct_ascii_to_ebcdic[256] = {
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x05, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0xB5, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x63, 0xEC, 0xFC, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0x43, 0xBB, 0xDC, 0x59, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x41, 0xAA, 0xB0, 0xB1, 0x9F, 0xB2, 0xCC, 0x7C, 0xBD, 0xB4, 0x9A, 0x8A, 0xBA, 0x40, 0xAF, 0xBC,
    0x90, 0x8F, 0xEA, 0xFA, 0xBE, 0xA0, 0xB6, 0xB3, 0x40, 0xDA, 0x9B, 0x8B, 0xB7, 0xB8, 0xB9, 0xAB,
    0x64, 0x65, 0x62, 0x66, 0x4A, 0x67, 0x9E, 0x68, 0x74, 0x71, 0x72, 0x73, 0x78, 0x75, 0x76, 0x77,
    0xAC, 0x69, 0xED, 0xEE, 0xEB, 0xEF, 0xE0, 0xBF, 0x80, 0xFD, 0xFE, 0xFB, 0x5A, 0xAD, 0x8E, 0xA1,
    0x44, 0x45, 0x42, 0x46, 0xC0, 0x47, 0x9C, 0x48, 0x54, 0x51, 0x52, 0x53, 0x58, 0x55, 0x56, 0x57,
    0x8C, 0x49, 0xCD, 0xCE, 0xCB, 0xCF, 0x6A, 0xE1, 0x70, 0xDD, 0xDE, 0xDB, 0xD0, 0x8D, 0xAE, 0xDF,
};


/* Markers of an anonymous logon identifier: the range from an opening
   marker to the end of a closing one is shown masked. */
static const char dpHidePat1Pre[] = "SID:ANON:";
/* The same marker with its colons url-encoded. marker_at compares byte by byte, so only the
   lower-case form %3a matches. */
static const char dpHidePat2Pre[] = "SID%3aANON%3a";
/* Either closing marker ends a range, whichever opening marker began it. */
static const char dpHidePat1Post[] = "-ATT";
static const char dpHidePat2Post[] = "-NEW";

/* Masking state, kept across the lines of one dump (under the trace lock). */
static bool hide;
/* Both indexes count from the start of the area, not of the line, so a range can begin in one line
   and end in a later one. */
static unsigned hideBeginIndex;
/* -1 means that no closing marker has been met yet; the range then stays open, if need be to the
   end of the area. */
static int hideEndIndex = -1;

/* Result buffer of PrPtrToStr. The next call overwrites it, so a caller that needs two texts at
   once must copy the first. */
static char ptrStr[64];

/* A line needs at most 89 bytes with 64-bit pointers: 18 for the address, 11 for the offset, 4
   blanks between them, 36 for the hexadecimal part, and 20 for the bars, 16 characters, newline
   and terminator. PR_LINE_SIZE leaves room beyond that. */
enum { PR_BYTES_PER_LINE = 16, PR_LINE_SIZE = 160, PR_APPC_HEADER = 80, PR_APPC_PARAMS = 340 };

unsigned char PrEcho(unsigned char byte) { return byte; }
unsigned char PrToAscii(unsigned char byte) { return ct_ebcdic_to_ascii[byte]; }
unsigned char PrToEbcdic(unsigned char byte) { return ct_ascii_to_ebcdic[byte]; }

char* PrPtrToStr(const void* pointer)
{
    snprintf(ptrStr, sizeof ptrStr, "%p", pointer);
    return ptrStr;
}

/* An area as a dump shows it: the caller's bytes with some fields
   overwritten by a fill byte. The caller's memory is only read, so a
   password is masked without a copy of the area (which a shortage of
   memory could deny) and without writing to memory that other threads may
   read or that may be read-only. */
enum { PR_MAX_MASKS = 2 };
/* The bytes are borrowed and must outlive the struct. Only the first mask_count entries of masks
   are valid. */
typedef struct {
    const unsigned char* bytes;
    size_t length;
    size_t mask_count;
    struct {
        size_t at;
        size_t count;
        unsigned char fill;
    } masks[PR_MAX_MASKS];
} ShownArea;

static ShownArea plain_area(const unsigned char* bytes, size_t length)
{
    ShownArea area = {bytes, length, 0, {{0, 0, 0}}};
    return area;
}

/* Shows the count bytes from at as fill, when the area holds them all. */
static void mask(ShownArea* area, size_t at, size_t count, unsigned char fill)
{
    /* The length is compared by subtraction, after at <= length has been checked, so a large at or
       count cannot wrap around. A range that does not fit entirely adds no mask. */
    if (area->mask_count < PR_MAX_MASKS && at <= area->length && count <= area->length - at) {
        area->masks[area->mask_count].at = at;
        area->masks[area->mask_count].count = count;
        area->masks[area->mask_count].fill = fill;
        ++area->mask_count;
    }
}

/* Reads one byte through the masks; where two overlap, the one added later wins. The index must be
   below the area's length, which the callers ensure. */
static unsigned char byte_at(const ShownArea* area, size_t index)
{
    unsigned char byte = area->bytes[index];
    for (size_t m = 0; m < area->mask_count; ++m)
        if (index >= area->masks[m].at && index - area->masks[m].at < area->masks[m].count)
            byte = area->masks[m].fill;
    return byte;
}

/* A marker at index with at least one more byte of the area after it. */
static bool marker_at(const ShownArea* area, size_t index, const char* marker)
{
    size_t n = strlen(marker);
    /* A marker flush with the end of the area does not count: "xx SID:ANON:" has 12 bytes and the
       marker starts at 3, so 3 + 9 reaches the length and the text is shown plainly. */
    if (index + n >= area->length)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (byte_at(area, index + i) != (unsigned char)marker[i])
            return false;
    return true;
}

/* Decides whether the byte at index is hidden, opening and closing ranges
   as the markers are met. */
static bool hidden_byte(const ShownArea* area, size_t index)
{
    if (!dpTrcHidingActive)
        return false;
    /* A finished range is closed before the search for an opening marker, so that a new range can
       begin at the very byte where the last one ended. */
    if (hide && hideEndIndex >= 0 && index >= (size_t)hideEndIndex)
        hide = false;
    if (!hide && (marker_at(area, index, dpHidePat1Pre) || marker_at(area, index, dpHidePat2Pre))) {
        hide = true;
        hideBeginIndex = (unsigned)index;
        hideEndIndex = -1;
    }
    /* The closing marker is hidden too, since the end is set behind it. In "ab SID:ANON:1234-ATT
       tail" the range opens at 3, "-ATT" is met at 16 and the end becomes 20, so the blank at 20
       is the first byte shown again. */
    if (hide && hideEndIndex < 0) {
        if (marker_at(area, index, dpHidePat1Post))
            hideEndIndex = (int)(index + strlen(dpHidePat1Post));
        else if (marker_at(area, index, dpHidePat2Post))
            hideEndIndex = (int)(index + strlen(dpHidePat2Post));
    }
    return hide && index >= hideBeginIndex && (hideEndIndex < 0 || index < (size_t)hideEndIndex);
}

/* Formats one line of the dump. The address is only printed; the bytes come from the area at
   index. Rows must be passed in ascending order with first_line set on the first, because the
   masking state carries over from line to line. */
static void format_line(char* line, const unsigned char* address, size_t index, size_t row, size_t offset,
                        const ShownArea* area, size_t rows, size_t last_column, CONV_FCT_PTR convert,
                        size_t conversion_offset, bool first_line)
{
    if (first_line) {
        hide = false;
        hideBeginIndex = 0;
        hideEndIndex = -1;
    }
    /* Only the last row can be short: 20 bytes give two rows and last_column 3, so the second row
       has 4 columns. */
    size_t columns = row + 1 == rows ? last_column + 1 : PR_BYTES_PER_LINE;
    bool hidden[PR_BYTES_PER_LINE];
    size_t pos = (size_t)snprintf(line, PR_LINE_SIZE, "%p  %6.6d  ", (const void*)address, (int)offset);
    for (size_t col = 0; col < PR_BYTES_PER_LINE; ++col) {
        if (col < columns) {
            /* The answer is stored because hidden_byte advances the masking state; the character
               column below must reuse it and not ask again. */
            hidden[col] = hidden_byte(area, index + col);
            if (hidden[col])
                pos += (size_t)snprintf(line + pos, PR_LINE_SIZE - pos, "xx");
            else
                pos += (size_t)snprintf(line + pos, PR_LINE_SIZE - pos, "%.2x", byte_at(area, index + col));
        } else {
            /* Blanks in place of missing bytes keep the character column aligned in a short last
               row. */
            pos += (size_t)snprintf(line + pos, PR_LINE_SIZE - pos, "  ");
        }
        if (col % 4 == 3)
            line[pos++] = ' ';
    }
    line[pos++] = '|';
    for (size_t col = 0; col < PR_BYTES_PER_LINE; ++col) {
        char c = ' ';
        if (col < columns) {
            unsigned char byte = byte_at(area, index + col);
            /* Bytes before the conversion offset keep their value: with offset 2 and EBCDIC
               conversion, C1 41 C1 41 shows as ".AA.". */
            if (offset + col >= conversion_offset)
                byte = convert(byte);
            /* The test for printable characters runs on the converted byte, so control characters,
               newlines included, cannot break the line layout. */
            c = hidden[col] || byte < 0x20 || byte > 0x7E ? '.' : (char)byte;
        }
        line[pos++] = c;
    }
    line[pos++] = '|';
    line[pos++] = '\n';
    line[pos] = 0;
}

/* Formats a single line for callers that hold a plain area; no fields are masked here, but logon
   identifiers still are. A null area leaves the line buffer untouched. */
int ThDispLine(char* line, const unsigned char* address, size_t index, size_t row, size_t offset,
               const unsigned char* area, size_t length, size_t rows, size_t last_column, CONV_FCT_PTR convert,
               size_t conversion_offset, bool first_line)
{
    if (area == NULL)
        return 0;
    const ShownArea shown = plain_area(area, length);
    format_line(line, address, index, row, offset, &shown, rows, last_column, convert, conversion_offset,
                first_line);
    return 0;
}

static CONV_FCT_PTR conversion(unsigned char convert)
{
    switch (convert) {
    case 0:
        return PrEcho;
    case 1:
        return PrToAscii;
    case 2:
        return PrToEbcdic;
    default:
        /* An unknown selector gives no function, and dump then writes nothing at all. */
        return NULL;
    }
}

/* Writes the dump of an area, showing the addresses of the caller's bytes. */
static void dump(FILE* hdl, const char* title, const ShownArea* area, unsigned char convert, bool developer_trace,
                 size_t conversion_offset)
{
    CONV_FCT_PTR function = conversion(convert);
    /* The check for length 0 also protects length - 1 in the column calculation below from
       wrapping around. */
    if (area->bytes == NULL || area->length == 0 || function == NULL || !developer_trace)
        return;
    size_t length = area->length;
    size_t rows = (length + PR_BYTES_PER_LINE - 1) / PR_BYTES_PER_LINE;
    size_t last_column = (length - 1) % PR_BYTES_PER_LINE;
    static const char separator[] = "------------------------------------------------------------------------\n";
    char line[PR_LINE_SIZE];
    /* The lock covers the whole dump: it keeps the lines together and guards both EntLev and the
       masking state. DpTrcNoTi takes the same recursive lock again for each line. */
    DpLock();
    int saved = EntLev;
    /* The lines count as level 2 whatever the caller's level was, so a component below level 2
       gets no dump. The old value is put back before the lock is released. */
    EntLev = 2;
    DpTrcNoTi(hdl, "Adresse   Offset  %s\n", title != NULL ? title : "");
    DpTrcNoTi(hdl, "%s", separator);
    for (size_t row = 0; row < rows; ++row) {
        size_t index = row * PR_BYTES_PER_LINE;
        format_line(line, area->bytes + index, index, row, index, area, rows, last_column, function,
                    conversion_offset, row == 0);
        /* The line is passed as an argument, not as the format, since its character column may
           contain percent signs. */
        DpTrcNoTi(hdl, "%s", line);
    }
    DpTrcNoTi(hdl, "%s", separator);
    EntLev = saved;
    DpUnlock();
}

void DpPrintBin(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert,
                bool developer_trace, size_t conversion_offset)
{
    const ShownArea shown = plain_area((const unsigned char*)area, length);
    dump(hdl, title, &shown, convert, developer_trace, conversion_offset);
}

void PrBinAll(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert)
{
    DpPrintBin(hdl, title, area, length, convert, true, 0);
}

/* Dumps a gateway header and data record with their password fields
   masked; the caller's area is only read. */
void PrAppc2(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert,
             bool developer_trace, bool header)
{
    if (area == NULL || length == 0)
        return;
    ShownArea shown = plain_area((const unsigned char*)area, length);
    const unsigned char* bytes = shown.bytes;
    /* The fill byte for the data record goes through the conversion like its neighbours, so it is
       chosen to come out as X: 0xE7 through the EBCDIC table and 0xEC through the ASCII table both
       give 0x58. */
    unsigned char fill = convert == 1 ? 0xE7 : convert == 2 ? 0xEC : 'X';

    if (header && length >= 2) {
        unsigned char version = bytes[0];
        unsigned char rqtype = bytes[1];
        /* The request type decides where the password lies; mask itself rejects a field that the
           area does not hold completely. */
        if (rqtype == 0xC9 && length > PR_APPC_HEADER) {
            mask(&shown, PR_APPC_HEADER, 8, 'X');
        } else if (rqtype == 0xCA && length > 419) {
            /* At least 420 bytes are present here, header plus parameters (80 + 340), so byte 30
               can be read and length - PR_APPC_PARAMS is at least 80. */
            size_t block = 0;
            bool known = true;
            if (version <= 4)
                block = 78;
            else if (bytes[30] & 0x04)
                block = length - PR_APPC_PARAMS;
            else
                known = false; /* position of the block not known: leave it */
            /* With an old header the field starts at 78 + 228 = 306; with the block at the end of
               a 500-byte area it starts at 160 + 228 = 388. */
            if (known)
                mask(&shown, block + 228, 8, 'X');
        } else if (rqtype == 0x11) {
            mask(&shown, 48, 8, 'X');
        }
    }
    if (header && length <= PR_APPC_HEADER) {
        /* Only a header, however short: there is no data part to look at. */
        dump(hdl, title, &shown, 0, developer_trace, 0);
        return;
    }
    size_t data = header ? PR_APPC_HEADER : 0;
    static const unsigned char conn[4] = {0xC3, 0xD6, 0xD5, 0xD5};
    /* The subtraction cannot wrap: with a header the length is above 80 here, and without one data
       is 0. */
    bool record = length - data >= 4;
    for (size_t i = 0; record && i < sizeof conn; ++i)
        record = byte_at(&shown, data + i) == conn[i];
    if (record)
        mask(&shown, data + 27, 8, fill);
    /* The header part stays unconverted; conversion starts with the data at offset 80, or at 0
       when there is no header. */
    dump(hdl, title, &shown, convert, developer_trace, header ? PR_APPC_HEADER : 0);
}

void PrAppcAll(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert)
{
    PrAppc2(hdl, title, area, length, convert, true, true);
}

void PrAppc2All(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert)
{
    PrAppc2(hdl, title, area, length, convert, true, false);
}
