// Statement and result parts: ids, volumes, rows, metadata, partition information, options.
#include "api/Communication/Protocol/StatementParts.hpp"

#include <initializer_list>

#include "api/Communication/Protocol/ValueLengthHeader.hpp"

namespace Communication::Protocol {

namespace {
// Marks an absent name in two roles: as the offset stored in an entry, and as an incoming name
// length, where it is treated like 0.
constexpr unsigned NoName = 0xFFFFFFFFu;
// Both metadata parts start with a table of fixed-size entries, one per argument, and the name
// area follows the whole table. With 3 parameters the names start at byte 48, with 3 result
// columns at byte 72.
constexpr unsigned ParameterEntrySize = 16;
constexpr unsigned ColumnEntrySize = 24;
// The 8-byte parameter entries follow this header, so with 2 parameters the next area starts at 16
// + 16 = 32.
constexpr unsigned PartitionHeaderSize = 16;
}  // namespace

// ---------------------------------------------------------------- ids, volumes

PI_Retcode IdListPart::addID(const unsigned char (&id)[8]) {
    // The space check comes before any change, so a refused id leaves data, argument count and
    // m_index as they were.
    if (isEmpty() || freeBytes() < 8) return PI_BUFFER_FULL;
    AddData(id, 8);
    AddArgumentCount();
    ++m_index;
    return PI_OK;
}

// Reads the id that m_index selects and does not move it, so the caller steps m_index to walk the
// list. addID moves the same index past the id it wrote, so it must be set back before reading
// what was just added.
PI_Retcode IdListPart::getID(unsigned char (&id)[8]) const {
    if (isEmpty()) return PI_NOT_OK;
    // The argument count alone does not prove that the bytes are there, so holds checks them as
    // well. The test for a negative index must come first because the index is then converted to
    // unsigned. Index 2 reads bytes 16 to 23.
    if (m_index < 0 || m_index >= getArgumentCount() || !holds(8ul * unsigned(m_index), 8)) return PI_NO_DATA_FOUND;
    std::memcpy(id, data() + 8ul * unsigned(m_index), 8);
    return PI_OK;
}

PI_Retcode TableLocationPart::addVolumeID(const int& volumeID) {
    // Same scheme as IdListPart with 4-byte entries: nothing changes unless the whole volume id
    // fits.
    if (isEmpty() || freeBytes() < 4) return PI_BUFFER_FULL;
    AddInt4(volumeID);
    AddArgumentCount();
    ++m_index;
    return PI_OK;
}

// Like getID, this reads at m_index without advancing it and leaves volumeID untouched on failure.
PI_Retcode TableLocationPart::getVolumeID(int& volumeID) const {
    if (isEmpty()) return PI_NOT_OK;
    if (m_index < 0 || m_index >= getArgumentCount() || !holds(4ul * unsigned(m_index), 4)) return PI_NO_DATA_FOUND;
    volumeID = getInt4(4 * m_index);
    return PI_OK;
}

PI_Retcode FetchSizePart::getFetchSize(int& fetchSize) const {
    if (!holds(0, 4)) return PI_NOT_OK;
    fetchSize = getInt4(0);
    return PI_OK;
}

// First half of a two-step write: the caller fills memory directly behind the data already in the
// part, up to maximumLength bytes, then reports the amount through SetBytesWritten. The part's
// length does not change here.
unsigned char* OutputParametersPart::GetBufferPointer(unsigned& maximumLength) {
    maximumLength = isEmpty() ? 0 : freeBytes();
    return isEmpty() ? nullptr : data() + getBufferLength();
}

PI_Retcode OutputParametersPart::SetBytesWritten(unsigned written, unsigned extraBufferBytes) {
    // Must follow GetBufferPointer, since the bytes written there do not count as part data until
    // the length is extended. The argument count is not touched; a result set sets it through
    // SetNumberOfRows.
    return ExtendLength(written, static_cast<int>(extraBufferBytes));
}

// ---------------------------------------------------------------- parameter metadata

PI_Retcode ParameterMetadataPart::addParameterMetaData(ParameterOptionEnum option, DataTypeCodeEnum type,
                                                       ParameterModeEnum mode, short frac, short length,
                                                       const char* name, unsigned nameLength, short fieldOffset,
                                                       short idxInGroup) {
    // The argument count must hold the final number of parameters before the first call, because
    // it fixes where the name area starts. Changing it between calls would make earlier name
    // offsets point to the wrong place.
    const std::uint64_t count = unsigned(getArgumentCount());
    const std::uint64_t entryAt = std::uint64_t(ParameterEntrySize) * unsigned(m_currentIndex);
    // Requires the full entry table plus the names written so far to fit, which also keeps the
    // entry written below inside the buffer. Calls beyond the announced count are refused with the
    // same code.
    if (isEmpty() || m_currentIndex < 0 || std::uint64_t(m_currentIndex) >= count ||
        ParameterEntrySize * count + m_nextParameterOffset > getBufferSize())
        return PI_BUFFER_FULL;
    unsigned nameOffset = NoName;
    if (nameLength != 0 && nameLength != NoName) {
        const std::uint64_t nameAt = ParameterEntrySize * count + m_nextParameterOffset;
        // A name is stored as one length byte and its bytes, hence the limit of 255; a 2-byte name
        // takes 3 bytes. The subtraction cannot wrap because the check above ensured nameAt is
        // within the buffer. Returning here leaves the part and its counters unchanged.
        if (nameLength > 255 || getBufferSize() - nameAt < std::uint64_t(nameLength) + 1) return PI_BUFFER_FULL;
        data()[nameAt] = static_cast<unsigned char>(nameLength);
        std::memcpy(data() + nameAt + 1, name, nameLength);
        // Offsets count from the start of the name area, not of the part, so the first name has
        // offset 0.
        nameOffset = m_nextParameterOffset;
        m_nextParameterOffset += nameLength + 1;
    }
    unsigned char* entry = data() + entryAt;
    // The option is a bit number and is stored as a mask: option 1 becomes 2. getParameterMetaData
    // hands back this mask, not the number.
    entry[0] = static_cast<unsigned char>(1u << option);
    entry[1] = type;
    entry[2] = mode;
    entry[3] = 0;
    store<unsigned>(entry + 4, nameOffset);
    // Length comes before the fraction here, while result column entries store the fraction first.
    // The readers depend on each order.
    store<short>(entry + 8, length);
    store<short>(entry + 10, frac);
    store<short>(entry + 12, fieldOffset);
    store<short>(entry + 14, idxInGroup);
    // The length always covers the whole entry table, even entries not filled yet, because the
    // names lie behind it. With 3 parameters and one 2-byte name it is 48 + 3 = 51.
    setBufferLength(static_cast<unsigned>(ParameterEntrySize * count + m_nextParameterOffset));
    ++m_currentIndex;
    return PI_OK;
}

namespace {

// A name of the name area (length byte and bytes) at nameArea + offset,
// both checked against the part's data.
void readName(const Part& part, std::uint64_t nameArea, unsigned offset, const unsigned char*& name,
              unsigned& length) {
    // Cleared first so that each early return below reports no name.
    name = nullptr;
    length = 0;
    // The sum is 64 bits wide, so a large offset from the data cannot wrap around to a position
    // inside the part.
    if (offset == NoName || !part.holds(nameArea + offset, 1)) return;
    const unsigned n = part.getInt1(static_cast<int>(nameArea + offset));
    if (!part.holds(nameArea + offset + 1, n)) return;
    // Points into the part's own data and has no terminating zero, so it is usable only with its
    // length and while that data stays in place.
    name = part.getReadData() + nameArea + offset + 1;
    length = n;
}

}  // namespace

// Returns false, with entry untouched, only when the fixed entry is out of range. A name outside
// the part still gives true, with a null name and the offset as sent, so callers can tell it from
// an absent name.
bool ParameterMetadataPart::getParameterMetaData(int index, ParameterMetaData& entry) const {
    const int count = getArgumentCount();
    if (index < 0 || index >= count) return false;
    const std::uint64_t at = std::uint64_t(ParameterEntrySize) * unsigned(index);
    if (!holds(at, ParameterEntrySize)) return false;
    const unsigned char* raw = data() + at;
    entry.options = raw[0];
    entry.datatype = raw[1];
    entry.mode = raw[2];
    entry.nameOffset = load<unsigned>(raw + 4);
    entry.length = load<short>(raw + 8);
    entry.frac = load<short>(raw + 10);
    entry.fieldOffset = load<short>(raw + 12);
    entry.idxInGroup = load<short>(raw + 14);
    // The name area starts behind all count entries, not behind the entry just read.
    readName(*this, std::uint64_t(ParameterEntrySize) * unsigned(count), entry.nameOffset, entry.name,
             entry.nameLength);
    return true;
}

// ---------------------------------------------------------------- result-set metadata

unsigned ResultSetMetaDataPart::setIdentifier(unsigned char* nameArea, const char* name, unsigned length,
                                              unsigned previous, PI_Retcode& rc) {
    // Returns the offset to store for one name, either an earlier offset or that of a newly
    // appended name. An absent name takes no space and is not an error.
    if (length == 0 || length == NoName) return NoName;
    // Reuse the previous name of this kind when it is the same; only names
    // already written (below m_nextIdentiferOffset) are compared.
    if (previous != NoName && previous < m_nextIdentiferOffset &&
        nameArea[previous] == length && std::memcmp(nameArea + previous + 1, name, length) == 0)
        return previous;
    // Measured from the start of the part, so it includes the entry table in front of the name
    // area and can be compared with the buffer size.
    const std::uint64_t used = nameArea - data() + std::uint64_t(m_nextIdentiferOffset);
    if (length > 255 || std::uint64_t(getBufferSize()) < used + length + 1) {
        // rc is written only on failure, so one caller can pass the same variable through several
        // calls and test it once at the end.
        rc = PI_BUFFER_FULL;
        return NoName;
    }
    const unsigned offset = m_nextIdentiferOffset;
    nameArea[offset] = static_cast<unsigned char>(length);
    std::memcpy(nameArea + offset + 1, name, length);
    m_nextIdentiferOffset += length + 1;
    return offset;
}

PI_Retcode ResultSetMetaDataPart::addOutputColumnMetaData(
    ParameterOptionEnum option, DataTypeCodeEnum type, short frac, short length, const char* table,
    unsigned tableLength, const char* schema, unsigned schemaLength, const char* column, unsigned columnLength,
    const char* display, unsigned displayLength, short fieldOffset) {
    // As with parameters, the argument count must be final before the first column is added, since
    // it places the name area.
    const std::uint64_t count = unsigned(getArgumentCount());
    if (isEmpty() || m_currentIndex < 0 || std::uint64_t(m_currentIndex) >= count) return PI_BUFFER_FULL;
    // Adds up the worst case, in which no name is shared, before anything is written. Lengths 5,
    // 3, 2 and 2 need 6 + 4 + 3 + 3 = 16 bytes.
    std::uint64_t needed = 0;
    for (unsigned n : {tableLength, schemaLength, columnLength, displayLength})
        if (n != 0 && n != NoName) needed += std::uint64_t(n) + 1;
    if (getBufferSize() < ColumnEntrySize * count + m_nextIdentiferOffset + needed) return PI_BUFFER_FULL;
    unsigned char* entry = data() + std::uint64_t(ColumnEntrySize) * unsigned(m_currentIndex);
    entry[0] = static_cast<unsigned char>(1u << option);
    entry[1] = type;
    store<short>(entry + 2, frac);
    store<short>(entry + 4, length);
    store<short>(entry + 6, fieldOffset);
    unsigned char* nameArea = data() + ColumnEntrySize * count;
    PI_Retcode rc = PI_OK;
    // Each kind of name is compared only with the last one of its kind, so consecutive columns of
    // one table store the same table offset and add no bytes. An absent name resets the offset to
    // NoName, and the next column then writes its name anew.
    m_currentTableOffset = setIdentifier(nameArea, table, tableLength, m_currentTableOffset, rc);
    store<unsigned>(entry + 8, m_currentTableOffset);
    m_currentSchemaOffset = setIdentifier(nameArea, schema, schemaLength, m_currentSchemaOffset, rc);
    store<unsigned>(entry + 12, m_currentSchemaOffset);
    m_currentColumnOffset = setIdentifier(nameArea, column, columnLength, m_currentColumnOffset, rc);
    store<unsigned>(entry + 16, m_currentColumnOffset);
    // The display name is compared with the column name just stored, so a column without an alias
    // stores its name once and both fields get the same offset. The display name's offset is then
    // what the next column name is compared with.
    m_currentColumnOffset = setIdentifier(nameArea, display, displayLength, m_currentColumnOffset, rc);
    store<unsigned>(entry + 20, m_currentColumnOffset);
    // The index and the part's length move on only when all four names were stored.
    if (rc != PI_OK) return rc;
    setBufferLength(static_cast<unsigned>(ColumnEntrySize * count + m_nextIdentiferOffset));
    ++m_currentIndex;
    return PI_OK;
}

bool ResultSetMetaDataPart::getColumnMetaData(int index, ResultSetMetaData& entry) const {
    const int count = getArgumentCount();
    if (index < 0 || index >= count) return false;
    const std::uint64_t at = std::uint64_t(ColumnEntrySize) * unsigned(index);
    if (!holds(at, ColumnEntrySize)) return false;
    const unsigned char* raw = data() + at;
    entry.options = raw[0];
    entry.datatype = raw[1];
    entry.frac = load<short>(raw + 2);
    entry.length = load<short>(raw + 4);
    entry.fieldOffset = load<short>(raw + 6);
    // The four offsets lie at bytes 8, 12, 16 and 20 of the entry, in the order table, schema,
    // column, display. A name outside the part does not make the call fail; namesLieWithinPart
    // reports it.
    for (int i = 0; i < 4; ++i) {
        entry.nameOffsets[i] = load<unsigned>(raw + 8 + 4 * i);
        readName(*this, std::uint64_t(ColumnEntrySize) * unsigned(count), entry.nameOffsets[i], entry.names[i],
                 entry.nameLengths[i]);
    }
    return true;
}

// ---------------------------------------------------------------- partition information

unsigned char PartitionInformationPart::getPartitionMethod() const { return holds(0, 1) ? getInt1(0) : 0; }
// The counts are taken as sent and read as unsigned, so they may exceed what the part holds. Code
// that uses them must still check each entry; without a whole header they are 0.
unsigned PartitionInformationPart::getNumRanges() const { return holds(0, 16) ? unsigned(getInt4(4)) : 0; }
unsigned PartitionInformationPart::getNumParameters() const { return holds(0, 16) ? unsigned(getInt4(8)) : 0; }
unsigned PartitionInformationPart::getNumPartitions() const { return holds(0, 16) ? unsigned(getInt4(12)) : 0; }

PartitionParameterInfo PartitionInformationPart::getParameter(unsigned index) const {
    PartitionParameterInfo info;
    const std::uint64_t at = PartitionHeaderSize + 8ull * index;
    // Needs both tests: the index must be below the announced count and the 8 bytes must be
    // present. Otherwise the default info is returned, which looks like a parameter with no
    // function.
    if (!holds(0, PartitionHeaderSize) || index >= getNumParameters() || !holds(at, 8)) return info;
    info.parameterIndex = getInt4(static_cast<int>(at));
    info.parameterFunction = getInt1(static_cast<int>(at + 4));
    info.attributeType = getInt1(static_cast<int>(at + 5));
    info.comparisonFunction = getInt1(static_cast<int>(at + 6));
    info.reserved = getInt1(static_cast<int>(at + 7));
    return info;
}

PartitionAssignmentInfo PartitionInformationPart::getPartition(unsigned index) const {
    PartitionAssignmentInfo info;
    if (!holds(0, PartitionHeaderSize) || index >= getNumPartitions()) return info;
    // Partition entries follow the parameter entries: with 2 parameters, partition 1 lies at 16 +
    // 16 + 8 = 40. The 64-bit arithmetic keeps large counts from wrapping.
    const std::uint64_t at = PartitionHeaderSize + 8ull * getNumParameters() + 8ull * index;
    if (!holds(at, 8)) return info;
    info.partitionNumber = getInt4(static_cast<int>(at));
    info.volumeid = getInt4(static_cast<int>(at + 4));
    return info;
}

bool PartitionInformationPart::holdsPartitions() const {
    if (!holds(0, PartitionHeaderSize)) return false;
    // Widened before adding, since two 32-bit counts could wrap to a small sum and pass the check.
    // A header that announces no entries counts as complete.
    const std::uint64_t entries = std::uint64_t(getNumParameters()) + getNumPartitions();
    return entries == 0 || holds(PartitionHeaderSize, 8 * entries);
}

namespace {

// Reads the variable-length field at `at`, checked against the part: its
// size in the entry, its bytes and length (all ones for NULL). NULL is
// written as indicator 255, or as 247 with a length of all ones, which
// takes its five header bytes and no value bytes. An invalid indicator
// gives size 0 and no value; false when the field is cut off.
bool readRangeBound(const Part& part, std::uint64_t at, std::uint64_t& size, const unsigned char*& value,
                    unsigned& length) {
    constexpr std::uint32_t NullLength = 0xFFFFFFFFu;
    value = nullptr;
    length = 0;
    if (!part.holds(at, 1)) return false;
    // The holds check above guarantees that at is below the part's length, so the remaining length
    // cannot wrap.
    const ValueLengthHeader header = readValueLengthHeader(part.getReadData() + at, part.getBufferLength() - at);
    if (header.form == ValueLengthHeader::Form::CutShort) return false;
    if (header.form == ValueLengthHeader::Form::Null || (header.size == 5 && header.length == NullLength)) {
        size = header.size;
        length = NullLength;
        return true;
    }
    if (header.form == ValueLengthHeader::Form::Invalid) {
        // Size 0 tells the caller that the position of whatever follows this field is unknown.
        size = 0;
        return true;
    }
    // The header can be whole while its value is cut off, so the value bytes are checked
    // separately. A 1-byte header with length 10 gives a size of 11.
    if (!part.holds(at + header.size, header.length)) return false;
    size = header.size + std::uint64_t(header.length);
    value = part.getReadData() + at + header.size;
    length = header.length;
    return true;
}

}  // namespace

PartitionRangeInfo PartitionInformationPart::getNextPartitionRangeInfo() {
    const PartitionRangeInfo none;
    // Past every possible entry: the walk has ended.
    constexpr std::uint64_t Ended = ~std::uint64_t(0) >> 1;
    // Offset 0 means the walk has not started; it cannot be a real entry because the header takes
    // the first 16 bytes. Setting the field back to 0 restarts the walk.
    if (m_nextRangeInfoOffset == 0) {
        if (getBufferLength() < PartitionHeaderSize) return none;
        m_nextRangeInfoOffset = PartitionHeaderSize + 8ull * getNumParameters();
    }
    const std::uint64_t entry = m_nextRangeInfoOffset;
    // Each entry starts with a 4-byte volume id and a 1-byte multi-value flag, and the bounds
    // follow at byte 5. Once the offset is Ended, every later call returns the empty range.
    if (entry >= Ended || !holds(entry, 5)) {
        m_nextRangeInfoOffset = Ended;
        return none;
    }
    PartitionRangeInfo range;
    std::uint64_t firstSize = 0;
    std::uint64_t secondSize = 0;
    bool whole = readRangeBound(*this, entry + 5, firstSize, range.m_lower, range.m_lowerLength);
    const bool firstValid = firstSize != 0;
    // The upper bound starts where the lower one ends, so it is not read when the lower one has an
    // invalid indicator. Such a range is still returned, with null bounds of length 0, and its
    // isEmpty is false.
    if (whole && firstValid)
        whole = readRangeBound(*this, entry + 5 + firstSize, secondSize, range.m_upper, range.m_upperLength);
    // A cut-off bound discards the whole range and ends the walk, because the next entry cannot be
    // located.
    if (!whole) {
        m_nextRangeInfoOffset = Ended;
        return none;
    }
    range.m_empty = false;
    range.m_volumeid = getInt4(static_cast<int>(entry));
    range.m_multiValueRange = getInt1(static_cast<int>(entry + 4));
    // Entries are padded to multiples of 8 bytes. Bounds of 11 and 5 bytes give 5 + 11 + 5 = 21,
    // so the next entry starts 24 bytes on.
    m_nextRangeInfoOffset = entry + alignUp8(5 + firstSize + secondSize);
    return range;
}

// ---------------------------------------------------------------- options

int ResultSetOptionPart::getMaxAge(unsigned& maxAge) {
    long value = 0;
    const int rc = getBigIntOption(ResultSetOption_MaxAge, value);
    // The option travels as a long and is narrowed here. maxAge is assigned whatever the result,
    // so callers must look at the return code before using it.
    maxAge = static_cast<unsigned>(value);
    return rc;
}

int ResultSetOptionPart::getLastRefreshTimestamp(unsigned long& timestamp) {
    long value = 0;
    const int rc = getBigIntOption(ResultSetOption_LastRefreshTimestamp, value);
    timestamp = static_cast<unsigned long>(value);
    return rc;
}

PI_Retcode ResultSetOptionPart::setResultSetOption(unsigned maxAge, unsigned long lastRefreshTimestamp) {
    // Count and length are kept so that a failure on the second option can also take back the
    // first.
    const int count = getArgumentCount();
    const unsigned length = getBufferLength();
    PI_Retcode rc = OptionsPartBase::addBigIntOption(ResultSetOption_MaxAge, long(maxAge));
    if (rc == PI_OK) {
        // Adding an option does not raise the argument count, so it is raised here after each one
        // that was stored.
        AddArgumentCount();
        rc = OptionsPartBase::addBigIntOption(ResultSetOption_LastRefreshTimestamp, long(lastRefreshTimestamp));
    }
    if (rc == PI_OK) {
        AddArgumentCount();
        return PI_OK;
    }
    // Restores the state from before the call, so the part never keeps a maximum age without its
    // refresh timestamp. Any failure is reported as a full buffer.
    setArgumentCount(count);
    setLength(static_cast<int>(length));
    return PI_BUFFER_FULL;
}

int FetchOptionsPart::getFetchPosition(long& position) {
    for (;;) {
        // The search starts at the current option, not at the first, so options already passed are
        // not found. On success the cursor stays on the match, and calling again returns the same
        // position.
        if (m_currentOffset < getBufferLength() && getInt1(static_cast<int>(m_currentOffset)) == FetchOption_ResultSetPosition) {
            const OptionValue option = optionAt(m_currentOffset, 8);
            // An option whose value cannot be read gives position 0 and still PI_OK.
            position = option.value ? load<long>(option.value) : 0;
            return PI_OK;
        }
        if (nextOption() != PI_OK) return PI_NO_DATA_FOUND;
    }
}

PI_Retcode CommandInfoPart::addCommandInfo(const char* source, unsigned sourceLength, int lineNumber) {
    return whole([&] {
    PI_Retcode rc = OptionsPartBase::addIntOption(CommandInfo_LineNumber, lineNumber);
    if (rc != PI_OK) return rc;
    // Counted one by one, so the argument count matches the options stored when the second one
    // fails and rc is returned.
    AddArgumentCount();
    rc = OptionsPartBase::addStringOption(CommandInfo_SourceModul, source, sourceLength);
    if (rc != PI_OK) return rc;
    AddArgumentCount();
    return PI_OK;
    });
}

// Collects both options in one forward pass from the current option, in whichever order they come.
// With PI_NO_DATA_FOUND one of the outputs may already have been set.
int CommandInfoPart::getCommandInfo(const unsigned char*& source, unsigned& sourceLength, int& lineNumber) {
    bool sawLine = false;
    bool sawSource = false;
    for (;;) {
        if (m_currentOffset < getBufferLength()) {
            const unsigned char key = getInt1(static_cast<int>(m_currentOffset));
            if (key == CommandInfo_LineNumber) {
                const OptionValue option = optionAt(m_currentOffset, 4);
                lineNumber = option.value ? load<int>(option.value) : 0;
                sawLine = true;
            } else if (key == CommandInfo_SourceModul) {
                const OptionValue option = optionAt(m_currentOffset, 0);
                // Only the pointer is passed on here, so source must be used together with
                // sourceLength.
                source = option.value;
                sourceLength = option.length;
                sawSource = true;
            }
            // Stops as soon as both were seen, leaving the cursor on the later of the two. If one
            // key repeats before the other appears, its last value wins.
            if (sawLine && sawSource) return PI_OK;
        }
        if (nextOption() != PI_OK) return PI_NO_DATA_FOUND;
    }
}

}  // namespace Communication::Protocol
