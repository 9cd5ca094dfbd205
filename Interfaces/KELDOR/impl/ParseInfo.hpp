// The client's record of one prepared SQL text: its translators, where it
// can run, and the partition information from which a row's volume is
// computed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/Location.hpp"
#include "Interfaces/KELDOR/impl/Parameter.hpp"
#include "Interfaces/KELDOR/impl/RoutingValueText.hpp"
#include "Interfaces/KELDOR/impl/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/support/ClientRetcode.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class Connection;

using VolumeIDSet = ubxc::set<VolumeID>;

// Owned by one prepared statement and used only by the thread inside that
// statement; no locks. Owns its translators (through the two collections),
// its partition data and its range texts, all from the connection's
// allocator. The connection must outlive it.
class ParseInfo {
public:
    // One routing parameter of the partition information, with the
    // translator of the statement parameter that carries its value
    // (borrowed from the parameter collection).
    struct PartitionParamInfo : Communication::Protocol::PartitionParameterInfo {
        Conversion::Translator* parameterTranslator = nullptr;

        // The canonical text of the bound value in `dest` (text-only mode).
        bool normalize(ubxc::string& dest, const Parameter& p, bool trimming, KELDOR_Length row,
                       std::size_t bindingtype) const;
    };

    // One range partition in part order: a single value (floor), a range
    // from floor (included) to ceiling (excluded), or the rest partition.
    struct RangeSpec {
        explicit RangeSpec(ubxc::allocator& allocator) : floor(allocator), ceiling(allocator) {}

        VolumeID volumeId = 0;
        bool isMultiValueRange = false;
        bool isRestRange = false;
        ubxc::string floor;
        ubxc::string ceiling;

        bool contains_gt(const ubxc::string& v, unsigned char csType, int scale) const;
        bool contains_ge(const ubxc::string& v, unsigned char csType) const;
        bool contains_eq(const ubxc::string& v, unsigned char csType) const;
        bool contains_le(const ubxc::string& v, unsigned char csType) const;
        bool contains_lt(const ubxc::string& v, unsigned char csType) const;
    };

    // The statement's bound parameters, addressed 1-based by routing.
    struct Bindings {
        const Parameter* parameters = nullptr;
        std::size_t count = 0;
    };

    // An empty parse information for a text prepared on `connection`, with
    // the function code of the prepare reply; reads the connection's input
    // trimming option.
    ParseInfo(Connection* connection, Communication::Protocol::FunctionCodeEnum functioncode);
    // Selects the execute-direct-only form: a text the server would not
    // prepare, sent as execute-direct on every execution (function code
    // Select).
    struct MdxTag {};
    ParseInfo(Connection* connection, const MdxTag&);
    // Without a connection (no trace): the allocator and trimming option
    // are given.
    ParseInfo(ubxc::allocator& allocator, Communication::Protocol::FunctionCodeEnum functioncode,
              bool chopblanks_input);
    ~ParseInfo();
    ParseInfo(const ParseInfo&) = delete;
    ParseInfo& operator=(const ParseInfo&) = delete;

    // Appends a translator made by the factory (ownership moves here) and
    // counts it by its mode; on allocation failure it stays with the caller.
    void addParameterTranslator(Conversion::Translator* translator);
    void addColumnTranslator(Conversion::Translator* translator);
    // Takes over the translators of `given` (its owner status moves here);
    // returns the column collection for query-like statements, else null.
    Conversion::TranslatorCollection* updateColumnMetaData(Conversion::TranslatorCollection* given);

    std::uint32_t getParameterCount() const { return static_cast<std::uint32_t>(m_parameters.size()); }
    std::uint32_t getColumnCount() const { return static_cast<std::uint32_t>(m_columns.size()); }
    // 1-based; null outside 1 .. count.
    Conversion::Translator* getParameterTranslator(std::uint32_t index) const;
    Conversion::Translator* getColumnTranslator(std::uint32_t index) const;
    Conversion::Translator* getParameterTranslatorDirectly(std::uint32_t index) const {
        return getParameterTranslator(index);
    }
    int getCodePage() const { return 0; }

    // Table locations (part 16): `count` little-endian volume ids within
    // `partlength` bytes; clears all partition data first.
    void setLocations(const unsigned char* data, std::size_t count, unsigned partlength);
    void clearLocation();
    // Reads one partition information part (part 40); a further part of the
    // same reply (isfirsttime false) is ignored and noted.
    void setPartitionInformation(Communication::Protocol::PartitionInformationPart& part, bool isfirsttime);

    // The volume that holds the row's data: KELDOR_OK (0) with `volumeid`
    // and `localonly` set, else KELDOR_NOT_OK (1). Never fails a statement
    // and never writes an error; allocates nothing once `ppbuf` has grown.
    int computeVolumeID(unsigned& volumeid, const Bindings& input, KELDOR_Length row, std::size_t bindingtype,
                        ubxc::string& ppbuf, bool& localonly) const;

    std::size_t getLocationCount() const { return m_location.size(); }
    const VolumeIDSet& getLocations() const { return m_location; }
    bool hasPartitioningParameter() const { return m_partitionparaminfo.size() != 0; }
    Conversion::TranslatorCollection& getColumnMetaData() { return m_columns; }

    Connection* m_connection;
    Communication::Protocol::FunctionCodeEnum m_functioncode;
    std::uint32_t m_inputparametercount = 0;
    std::uint32_t m_outputparametercount = 0;
    ubxc::vector<Communication::Protocol::DataTypeCodeEnum> m_outputparametertypes;
    Conversion::TranslatorCollection m_parameters;
    Conversion::TranslatorCollection m_columns;
    bool m_hasLOB = false;
    bool m_ignoredexcessivepartitioninfo = false;
    Communication::Protocol::PartitionMethodEnum m_partitionmethod = Communication::Protocol::PartitionMethod_None;
    VolumeIDSet m_location;
    std::uint32_t m_currentlocationindex = 0xFFFFFFFFu;
    ubxc::map<std::uint32_t, std::uint32_t> m_hashpartitionassignment;
    ubxc::vector<PartitionParamInfo> m_partitionparaminfo;
    ubxc::vector<RangeSpec> m_rangespec;
    bool m_execdirectonly = false;
    bool m_chopblanks_input;

private:
    int computeVolumeIDByHash(unsigned& volumeid, const Bindings& input, KELDOR_Length row, std::size_t bindingtype,
                              ubxc::string& ppbuf, bool& localonly) const;
    int computeVolumeIDByRange(unsigned& volumeid, const Bindings& input, KELDOR_Length row,
                               std::size_t bindingtype, ubxc::string& ppbuf, bool& localonly) const;
    void readHashPartitions(Communication::Protocol::PartitionInformationPart& part);
    bool readRanges(Communication::Protocol::PartitionInformationPart& part);
    bool readRoutingParameters(Communication::Protocol::PartitionInformationPart& part);
    void invalidPartitionInformation();
    // The SQL trace (flag 0x10) or the distribution trace (0x400) of the
    // calling thread, or null.
    ubxc::basic_ostream<char>* sqlTrace() const;
    ubxc::basic_ostream<char>* distributionTrace() const;

    ubxc::allocator& m_allocator;
};

// SQL trace forms of a parse information: its parameter list, a column
// list, and its partitioning or location set.
struct sqltraceparameter {
    const ParseInfo* info;
};
struct sqltracecolumn {
    const Conversion::TranslatorCollection* columns;
};
struct sqltracelocation {
    const ParseInfo* info;
};
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const sqltraceparameter& v);
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const sqltracecolumn& v);
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const sqltracelocation& v);

// Brings a decimal text to `scale` digits after its point; a text without
// a point gets one first.
void ensureScale(ubxc::string& value, int scale);

} // namespace KELDOR
