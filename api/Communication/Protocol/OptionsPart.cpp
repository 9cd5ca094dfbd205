// Stepping through, looking up and writing options, and the rows of multi-line options.
#include "api/Communication/Protocol/OptionsPart.hpp"

#include <cstdint>

namespace Communication::Protocol {

namespace {

// Reads and writes options stored as a key byte, a type byte and a value, where strings put a
// signed 2-byte length before their bytes. A plain options part is one list: lookups rewind and
// step through it with the same cursor that nextOption moves, so a lookup disturbs a walk in
// progress. Multi-line parts put a 2-byte option count before each row, and the argument count is
// then the number of rows. They read through rewind, readOption and nextLine, sharing the decoding
// helpers. Values that are found point into the part's data.
constexpr unsigned MaxStringOptionLength = 0x7FFF;

// Value width of a fixed-size option type; 0 for strings, -1 for unknown.
int valueWidth(unsigned char type) {
    switch (type) {
    case TypeCode_INT: return 4;
    case TypeCode_BIGINT:
    case TypeCode_DOUBLE: return 8;
    case TypeCode_BOOLEAN: return 1;
    case TypeCode_STRING:
    case TypeCode_NSTRING:
    case TypeCode_BSTRING: return 0;
    // Without a width the start of the following option cannot be computed, so row reading stops
    // at such a type.
    default: return -1;
    }
}

}  // namespace

// Steps over the current option by its type. An INT at offset 0 leads to 6, and a 3-byte string
// there leads on to 6 + 4 + 3 = 13.
int OptionsPartBase::nextOption() {
    if (isEmpty()) return PI_NO_DATA_FOUND;
    const int count = getArgumentCount();
    if (m_currentArg >= count) return PI_NO_DATA_FOUND;
    const std::uint64_t length = getBufferLength();
    const std::uint64_t current = m_currentOffset;
    auto atEnd = [&] {
        // Makes later calls end at the count check above; the offset stays on the last option
        // reached.
        m_currentArg = count;
        return PI_NO_DATA_FOUND;
    };
    if (current + 1 >= length) return atEnd();
    const unsigned char type = getInt1(static_cast<int>(current + 1));
    std::uint64_t next;
    switch (type) {
    case TypeCode_INT: next = current + 6; break;
    case TypeCode_BIGINT:
    case TypeCode_DOUBLE: next = current + 10; break;
    case TypeCode_BOOLEAN: next = current + 3; break;
    case TypeCode_STRING:
    case TypeCode_NSTRING:
    case TypeCode_BSTRING: {
        if (current + 4 >= length) return atEnd();
        const short stringLength = getInt2(static_cast<int>(current + 2));
        // A negative length, widened to 64 bits, would throw the offset far off.
        if (stringLength < 0) return atEnd();
        next = current + 4 + std::uint64_t(stringLength);
        break;
    }
    case TypeCode_NULL: return atEnd();
    // Leaves the cursor unmoved, so calling again gives PI_NOT_OK again.
    default: return PI_NOT_OK;
    }
    // Reaching exactly the end means the current option was the last, whatever the argument count
    // says.
    if (next >= length) return atEnd();
    m_currentOffset = static_cast<unsigned>(next);
    ++m_currentArg;
    return PI_OK;
}

// Width 0 asks for a string. The width passed in, not the stored type, decides how the value is
// read. A value that does not fit in the part stays unset although the key is filled in.
OptionValue OptionsPartBase::optionAt(unsigned offset, unsigned width) const {
    OptionValue option;
    if (!holds(offset, 1)) return option;
    option.key = getInt1(static_cast<int>(offset));
    if (holds(offset + 1, 1)) option.type = getInt1(static_cast<int>(offset + 1));
    const std::uint64_t valueAt = std::uint64_t(offset) + 2;
    if (width > 0) {
        if (holds(valueAt, width)) {
            option.value = getReadData() + valueAt;
            option.length = width;
        }
        return option;
    }
    if (!holds(valueAt, 2)) return option;
    const short stringLength = getInt2(static_cast<int>(valueAt));
    // An empty string leaves the value unset too, so getStringOption returns null for it.
    if (stringLength > 0 && holds(valueAt + 2, unsigned(stringLength))) {
        option.value = getReadData() + valueAt + 2;
        option.length = unsigned(stringLength);
    }
    return option;
}

// Returns the full size, such as 6 for an INT or 9 for a 5-byte string, and 0 when the option is
// cut off or malformed. unknownType separates a type without known width from those cases.
unsigned OptionsPartBase::optionSizeAt(unsigned offset, bool& unknownType) const {
    unknownType = false;
    if (!holds(offset, 2)) return 0;
    const int width = valueWidth(getInt1(static_cast<int>(offset + 1)));
    if (width < 0) {
        unknownType = true;
        return 0;
    }
    std::uint64_t size = 2 + unsigned(width);
    if (width == 0) {
        if (!holds(std::uint64_t(offset) + 2, 2)) return 0;
        const short stringLength = getInt2(static_cast<int>(offset + 2));
        if (stringLength < 0) return 0;
        size = 4 + unsigned(stringLength);
    }
    return holds(offset, size) ? static_cast<unsigned>(size) : 0;
}

bool OptionsPartBase::findOption(unsigned char key, unsigned width, OptionValue& found) {
    rewindOptions();
    for (;;) {
        // Tests the current option before stepping, so the first one is included and the first of
        // duplicate keys wins. The bounds check covers a part without data.
        if (m_currentOffset < getBufferLength() && getInt1(static_cast<int>(m_currentOffset)) == key) {
            found = optionAt(m_currentOffset, width);
            return true;
        }
        if (nextOption() != PI_OK) return false;
    }
}

int OptionsPartBase::getIntOption(unsigned char key, int& value) {
    OptionValue option;
    value = 0;
    if (!findOption(key, 4, option)) return PI_NO_DATA_FOUND;
    // A key whose value is cut off still gives PI_OK, with value 0.
    if (option.value) value = load<int>(option.value);
    return PI_OK;
}

int OptionsPartBase::getBigIntOption(unsigned char key, long& value) {
    OptionValue option;
    value = 0;
    if (!findOption(key, 8, option)) return PI_NO_DATA_FOUND;
    if (option.value) value = load<long>(option.value);
    return PI_OK;
}

bool OptionsPartBase::getBoolOption(unsigned char key) {
    OptionValue option;
    // A missing key, a cut-off value and a stored 0 all give false.
    return findOption(key, 1, option) && option.value && option.value[0] != 0;
}

const unsigned char* OptionsPartBase::getStringOption(unsigned char key, unsigned& length) {
    OptionValue option;
    if (!findOption(key, 0, option) || !option.value) return nullptr;
    length = option.length;
    return option.value;
}

PI_Retcode OptionsPartBase::addKeyAndType(unsigned char key, unsigned char type, unsigned valueBytes) {
    // The whole option fits or nothing of it is written.
    if (isEmpty() || std::uint64_t(freeBytes()) < 2 + std::uint64_t(valueBytes)) return PI_BUFFER_FULL;
    AddInt1(key);
    return AddInt1(type);
}

PI_Retcode OptionsPartBase::addIntOption(unsigned char key, int value) {
    const PI_Retcode rc = addKeyAndType(key, TypeCode_INT, 4);
    return rc == PI_OK ? AddInt4(value) : rc;
}

PI_Retcode OptionsPartBase::addBigIntOption(unsigned char key, long value) {
    const PI_Retcode rc = addKeyAndType(key, TypeCode_BIGINT, 8);
    return rc == PI_OK ? AddInt8(value) : rc;
}

PI_Retcode OptionsPartBase::addDoubleOption(unsigned char key, double value) {
    const PI_Retcode rc = addKeyAndType(key, TypeCode_DOUBLE, 8);
    return rc == PI_OK ? AddDouble(value) : rc;
}

PI_Retcode OptionsPartBase::addBoolOption(unsigned char key, bool value) {
    const PI_Retcode rc = addKeyAndType(key, TypeCode_BOOLEAN, 1);
    return rc == PI_OK ? AddInt1(value ? 1 : 0) : rc;
}

PI_Retcode OptionsPartBase::addStringOption(unsigned char key, const char* value, unsigned length,
                                            unsigned char type) {
    // The signed 2-byte length holds at most 32767: a longer value would be
    // read with a wrapped length, and the rest of its bytes as options.
    if (length > MaxStringOptionLength) return PI_NOT_OK;
    // Includes the 2 length bytes, so the adds below have their room checked beforehand; "abc"
    // takes 2 + 2 + 3 = 7 bytes.
    PI_Retcode rc = addKeyAndType(key, type, 2 + length);
    if (rc == PI_OK) rc = AddInt2(static_cast<short>(length));
    if (rc == PI_OK) rc = AddData(value, length);
    return rc;
}

// ---------------------------------------------------------------- rows

void MultiLineOptionsPartBase::endRows() {
    // No options left makes readOption and the skipping loop in nextLine stop; only rewind clears
    // the ended state.
    m_optionsInLine = 0;
    m_rowsEnded = true;
}

void MultiLineOptionsPartBase::rewind() {
    m_rowsEnded = false;
    m_currentOffset = 0;
    // Rows and options count from 1. With fewer than 2 bytes of data the option count stays 0 and
    // nothing is read.
    m_currentLine = 1;
    m_currentOptionCount = 1;
    m_optionsInLine = 0;
    if (holds(0, 2)) {
        m_optionsInLine = getInt2(0);
        m_currentOffset = 2;
    }
}

int MultiLineOptionsPartBase::readOption(OptionValue& option) {
    if (isEmpty() || m_rowsEnded || m_currentLine > getArgumentCount() || m_currentOptionCount > m_optionsInLine)
        return PI_NO_DATA_FOUND;
    bool unknownType = false;
    const unsigned size = optionSizeAt(m_currentOffset, unknownType);
    if (size == 0) {
        // An unreadable option ends the row and every row after it.
        endRows();
        return PI_NO_DATA_FOUND;
    }
    const unsigned char type = getInt1(static_cast<int>(m_currentOffset + 1));
    // The width cannot be -1 here, since an unknown type has size 0 and ended the rows above.
    option = optionAt(m_currentOffset, static_cast<unsigned>(valueWidth(type)));
    m_currentOffset += size;
    ++m_currentOptionCount;
    return PI_OK;
}

int MultiLineOptionsPartBase::nextLine() {
    OptionValue skipped;
    // Rows carry no byte length, so the next one is found only by reading past the options not yet
    // taken.
    while (m_currentOptionCount <= m_optionsInLine) {
        if (readOption(skipped) != PI_OK) return PI_NO_DATA_FOUND;
    }
    if (m_rowsEnded || m_currentLine >= getArgumentCount() || !holds(m_currentOffset, 2)) {
        endRows();
        return PI_NO_DATA_FOUND;
    }
    m_optionsInLine = getInt2(static_cast<int>(m_currentOffset));
    m_currentOffset += 2;
    ++m_currentLine;
    m_currentOptionCount = 1;
    return PI_OK;
}

PI_Retcode MultiLineOptionsPartBase::beginLine(short options) {
    // The count precedes the options, so the caller must then add exactly that many; otherwise a
    // reader looks for the next row at the wrong place.
    const PI_Retcode rc = AddInt2(options);
    if (rc != PI_OK) return rc;
    // Set only once the row's count is written, so a full buffer leaves the number of rows
    // unchanged.
    setArgumentCount(m_currentLine);
    ++m_currentLine;
    m_currentOptionCount = 1;
    return PI_OK;
}

}  // namespace Communication::Protocol
