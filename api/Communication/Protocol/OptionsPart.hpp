// Options parts (key, type, value entries) and multi-line options parts (rows of them).
#pragma once

#include "api/Communication/Protocol/Part.hpp"

namespace Communication::Protocol {

// One option as found in a part: its key, its value type and where its
// value lies. `value` and `length` are only set when the whole value lies
// within the part's data (for strings: a positive length that fits).
struct OptionValue {
    unsigned char key = 0;
    unsigned char type = 0;
    const unsigned char* value = nullptr;
    unsigned length = 0;
};

// The untyped core of an options part: the read cursor, the option writers
// and the lookup by key. Every read is bounded by m_BufferLength.
class OptionsPartBase : public Part {
public:
    OptionsPartBase() = default;
    explicit OptionsPartBase(const Part& part) : Part(part) {}

    // Moves the cursor to the next option: 0, 100 at the end, 1 for an
    // unknown value type (the cursor stays).
    int nextOption();
    void rewindOptions() {
        m_currentOffset = 0;
        m_currentArg = 1;
    }
    unsigned currentOffset() const { return m_currentOffset; }
    int currentArgument() const { return m_currentArg; }

    // Looks up the first option with `key` from the first option. True
    // when found; the value pointer is set only when the value (of the
    // given width, or a string when width is 0) lies within the data.
    bool findOption(unsigned char key, unsigned width, OptionValue& found);

    // Value lookups with the getters' defaults: 0 and PI_OK when found
    // (0 as value when cut off), PI_NO_DATA_FOUND when absent.
    int getIntOption(unsigned char key, int& value);
    int getBigIntOption(unsigned char key, long& value);
    bool getBoolOption(unsigned char key);
    // The string's bytes, or null when absent, empty or cut off.
    const unsigned char* getStringOption(unsigned char key, unsigned& length);

    PI_Retcode addIntOption(unsigned char key, int value);
    PI_Retcode addBigIntOption(unsigned char key, long value);
    PI_Retcode addDoubleOption(unsigned char key, double value);
    PI_Retcode addBoolOption(unsigned char key, bool value);
    PI_Retcode addStringOption(unsigned char key, const char* value, unsigned length, unsigned char type = TypeCode_STRING);

    // The size of the option entry at `offset`, from its type byte; 0 when
    // the entry cannot be sized (unknown type, cut off, negative length).
    unsigned optionSizeAt(unsigned offset, bool& unknownType) const;
    // The value of the option entry at `offset` (see OptionValue).
    OptionValue optionAt(unsigned offset, unsigned width) const;

protected:
    // Writes key and type when they and valueBytes more fit; PI_BUFFER_FULL
    // (nothing written) otherwise.
    PI_Retcode addKeyAndType(unsigned char key, unsigned char type, unsigned valueBytes);

    unsigned m_currentOffset = 0;
    int m_currentArg = 1;
};

template <typename E>
class OptionsPart : public OptionsPartBase {
public:
    OptionsPart() = default;
    explicit OptionsPart(const Part& part) : OptionsPartBase(part) {}

    PI_Retcode addIntOption(const E& key, int value) { return OptionsPartBase::addIntOption(key, value); }
    PI_Retcode addBigIntOption(const E& key, long value) { return OptionsPartBase::addBigIntOption(key, value); }
    PI_Retcode addBoolOption(const E& key, bool value) { return OptionsPartBase::addBoolOption(key, value); }
    PI_Retcode addStringOption(const E& key, const char* value, unsigned length) {
        return OptionsPartBase::addStringOption(key, value, length);
    }
};

// Rows of options: each row is a 2-byte option count and that many options.
// The argument count is the number of rows.
class MultiLineOptionsPartBase : public OptionsPartBase {
public:
    MultiLineOptionsPartBase() = default;
    explicit MultiLineOptionsPartBase(const Part& part) : OptionsPartBase(part) { rewind(); }

    // Back to the first row.
    void rewind();
    // The number of the current row (from 1) and its option count.
    int currentLine() const { return m_currentLine; }
    int optionsInLine() const { return m_optionsInLine; }
    // Reads the next option of the current row: 0, or 100 when the row has
    // no more options or its next option cannot be read.
    int readOption(OptionValue& option);
    // Moves to the next row (skipping what is left of the current one): 0,
    // or 100 when there are no more rows or the data ends.
    int nextLine();

    // Starts a row of `options` options and records it in the argument count.
    PI_Retcode beginLine(short options);

protected:
    // As Part::whole, and the row being written is put back as well.
    template <typename W>
    PI_Retcode wholeRows(W write) {
        const int line = m_currentLine;
        const int option = m_currentOptionCount;
        const PI_Retcode rc = whole(write);
        if (rc != PI_OK) {
            m_currentLine = line;
            m_currentOptionCount = option;
        }
        return rc;
    }

    int m_currentLine = 1;
    int m_optionsInLine = 0;
    int m_currentOptionCount = 1;

private:
    // Ends the walk over the rows: nothing more is read until rewind.
    void endRows();
    bool m_rowsEnded = false;
};

template <typename E>
class MultiLineOptionsPart : public MultiLineOptionsPartBase {
public:
    MultiLineOptionsPart() = default;
    explicit MultiLineOptionsPart(const Part& part) : MultiLineOptionsPartBase(part) {}

    PI_Retcode addIntOption(const E& key, int value) { return OptionsPartBase::addIntOption(key, value); }
    PI_Retcode addBigIntOption(const E& key, long value) { return OptionsPartBase::addBigIntOption(key, value); }
    PI_Retcode addDoubleOption(const E& key, double value) { return OptionsPartBase::addDoubleOption(key, value); }
    PI_Retcode addBoolOption(const E& key, bool value) { return OptionsPartBase::addBoolOption(key, value); }
    PI_Retcode addStringOption(const E& key, const char* value, unsigned length) {
        return OptionsPartBase::addStringOption(key, value, length);
    }
};

}  // namespace Communication::Protocol
