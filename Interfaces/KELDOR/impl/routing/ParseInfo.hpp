// The client's record of one prepared SQL text: its statement ids, its
// translators (also the statement's parameter and column metadata), where
// it can run, and the partition information from which a row's volume is
// computed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/transport/Location.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/routing/ParameterMetaData.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"
#include "Interfaces/KELDOR/impl/routing/RoutingValueText.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/EncodedString.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class Connection;
class ConnectionItem;
class Error;

using VolumeIDSet = ubxc::set<VolumeID>;

struct sqltraceparameter;
struct sqltracelocation;

// The two metadata interfaces both name their code page operation
// getCodePage, with different result types; one C++ function cannot
// override both, so each is answered by its own small base.
class ParseInfoColumnDescription : public ResultSetMetaData {
public:
    CodePage* getCodePage() override { return nullptr; }

protected:
    using ResultSetMetaData::ResultSetMetaData;
};
class ParseInfoParameterDescription : public ParameterMetaData {
public:
    int32_t getCodePage() override { return 0; }

protected:
    using ParameterMetaData::ParameterMetaData;
};

// Owned by one prepared statement and used only by the thread inside that
// statement; no locks. Owns its translators (through the two collections),
// its partition data and its range texts, all from the connection's
// allocator. The connection must outlive it.
class ParseInfo : public RuntimeItem, public ParseInfoColumnDescription, public ParseInfoParameterDescription {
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

    // An empty parse information for `sql` prepared on `connection`, with
    // the function code of the prepare reply; takes the runtime, allocator,
    // input trimming option and metadata flags of the connection.
    ParseInfo(Connection* connection, const EncodedString& sql, Communication::Protocol::FunctionCodeEnum functioncode);
    // Selects the execute-direct-only form: a text the server would not
    // prepare, sent as execute-direct on every execution (function code
    // Select).
    struct MdxTag {};
    ParseInfo(Connection* connection, const EncodedString& sql, const MdxTag&);
    ~ParseInfo() override;
    ParseInfo(const ParseInfo&) = delete;
    ParseInfo& operator=(const ParseInfo&) = delete;

    // A translator for one parameter (or result column) description, made
    // by the translator factory and appended; false, with the factory's
    // error in `error` and nothing changed, when the type has none.
    bool addParameter(const Communication::Protocol::ParameterMetaData& description, ConnectionItem& citem,
                      Error& error);
    bool addColumn(const Communication::Protocol::ResultSetMetaData& description, ConnectionItem& citem,
                   Error& error);
    // Appends a translator made by the factory (ownership moves here) and
    // counts it by its mode; on allocation failure it stays with the caller.
    void addParameterTranslator(Conversion::Translator* translator);
    void addColumnTranslator(Conversion::Translator* translator);
    // Takes over the translators of `given` (its owner status moves here);
    // returns the column collection for query-like statements, else null.
    Conversion::TranslatorCollection* updateColumnMetaData(Conversion::TranslatorCollection* given);

    // The two metadata interfaces; indexes are 1-based, and an index
    // outside 1 .. count gives null (the public handles pass the
    // application's index unchecked).
    unsigned int getColumnCount() override { return static_cast<unsigned int>(m_columns.size()); }
    Conversion::Translator* getColumnTranslator(std::size_t index) override;
    std::uint32_t getParameterCount() override { return static_cast<std::uint32_t>(m_parameters.size()); }
    Conversion::Translator* getParameterTranslator(std::uint32_t index) override {
        return getParameterTranslatorDirectly(index);
    }
    Conversion::Translator* getParameterTranslatorDirectly(std::uint32_t index) const;

    // Records the statement id of a prepare reply from the physical
    // connection `id.m_cstamp`, replacing an earlier one of that connection.
    void recordStatementID(const StatementID& id);
    // The statement id prepared on that physical connection, or the nil
    // statement id (eight zero bytes, client connection id 0).
    const StatementID& getStatementID(int clientConnectionID) const;

    // Whether the function code makes the statement an update command for
    // the choice of the physical connection.
    bool isUpdateCommand() const;
    // The connection's choice of a physical connection: for one volume (all
    // ones: none), among the location set (advancing the kept position), or
    // every one that serves the location set.
    int selectPhysicalConnection(unsigned volumeid, Error& error);
    int selectPhysicalConnection(Error& error);
    bool getAllPhysicalConnections(ClientConnectionIDSet& connections, Error& error);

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
    const Conversion::TranslatorCollection& getParameterTranslators() const { return m_parameters; }

    const EncodedString& getSQL() const { return m_sql; }
    Communication::Protocol::FunctionCodeEnum getFunctionCode() const { return m_functioncode; }
    std::uint32_t getInputParameterCount() const { return m_inputparametercount; }
    std::uint32_t getOutputParameterCount() const { return m_outputparametercount; }
    // The data types of the output parameters, in their order.
    const ubxc::vector<Communication::Protocol::DataTypeCodeEnum>& getOutputParameterTypes() const {
        return m_outputparametertypes;
    }
    // Whether an input parameter is a LOB.
    bool hasLOB() const { return m_hasLOB; }
    // Whether the text runs only as execute-direct (see MdxTag).
    bool isExecDirectOnly() const { return m_execdirectonly; }
    Communication::Protocol::PartitionMethodEnum getPartitionMethod() const { return m_partitionmethod; }
    // Whether a further partition information part of a reply was ignored.
    bool hasIgnoredExcessivePartitionInfo() const { return m_ignoredexcessivepartitioninfo; }
    const ubxc::vector<RangeSpec>& getRangeSpecs() const { return m_rangespec; }
    // The volume of each hash partition, by partition number.
    const ubxc::map<std::uint32_t, std::uint32_t>& getHashPartitionAssignment() const {
        return m_hashpartitionassignment;
    }
    // The position in the location set the next choice starts from.
    std::uint32_t getCurrentLocationIndex() const { return m_currentlocationindex; }
    // Every statement id recorded, one per physical connection.
    const ubxc::vector<StatementID>& getStatementIDs() const { return m_statementids; }
    // Takes the statement id of that physical connection off the list into
    // `id`; false when there is none.
    bool takeStatementID(int clientConnectionID, StatementID& id);
    // Replaces the parameter descriptions, their translators and counts
    // with those of `descriptions`, and forgets the partition data that
    // referred to the old ones, when a reply describes the parameters
    // again. One step: the new translators are made aside and take the old
    // ones' place only when all are made, so that a description the factory
    // refuses (false, its error in `error`) or a shortage (ubxc::bad_alloc)
    // leaves the old descriptions whole.
    bool replaceParameterDescriptions(const ubxc::vector<Communication::Protocol::ParameterMetaData>& descriptions,
                                      ConnectionItem& citem, Error& error);

private:
    // The SQL trace forms read the partition data.
    friend ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const sqltraceparameter& v);
    friend ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const sqltracelocation& v);

    Connection* m_connection;
    EncodedString m_sql;
    Communication::Protocol::FunctionCodeEnum m_functioncode;
    ubxc::vector<StatementID> m_statementids;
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
    // What the order of number texts needs of the range bounds, worked out
    // once when they are read (summarizeRangeBounds).
    struct RangeBoundsSummary {
        // A bound is a negative number.
        bool negative = false;
        // The digits after the point of every bound; -1 when they differ.
        int fractionDigits = 0;
    };
    RangeBoundsSummary m_rangebounds;
    bool m_execdirectonly = false;
    bool m_chopblanks_input;

    // What both public constructors share; untraced.
    ParseInfo(Connection* connection, const EncodedString& sql, Communication::Protocol::FunctionCodeEnum functioncode,
              bool execdirectonly);
    template <class Append>
    void adoptOrDestroy(Conversion::Translator* translator, Append append);
    // Works out m_rangebounds from m_rangespec.
    void summarizeRangeBounds();
    // Whether range routing's order of number texts places the value text
    // among the bounds (RangeRouting.cpp).
    bool rangeOrderPlaces(const ubxc::string& value) const;
    int computeVolumeIDByHash(unsigned& volumeid, const Bindings& input, KELDOR_Length row, std::size_t bindingtype,
                              ubxc::string& ppbuf, bool& localonly) const;
    int computeVolumeIDByRange(unsigned& volumeid, const Bindings& input, KELDOR_Length row,
                               std::size_t bindingtype, ubxc::string& ppbuf, bool& localonly) const;
    // The method, locations, assignment or ranges and routing parameters
    // of a part of at least its header's size.
    void readPartitionInformation(Communication::Protocol::PartitionInformationPart& part);
    void readHashPartitions(Communication::Protocol::PartitionInformationPart& part);
    bool readRanges(Communication::Protocol::PartitionInformationPart& part);
    bool readRoutingParameters(Communication::Protocol::PartitionInformationPart& part);
    void invalidPartitionInformation();
    // The SQL trace (flag 0x10) or the distribution trace (0x400) of the
    // calling thread, or null.
    ubxc::basic_ostream<char>* sqlTrace() const;
    ubxc::basic_ostream<char>* distributionTrace() const;
};

// SQL trace forms of a parse information: its parameter list, a column
// list, and its partitioning or location set.
struct sqltraceparameter {
    const ParseInfo* info;
};
// Any column description: a parse information's or a result set's.
struct sqltracecolumn {
    ResultSetMetaData* columns;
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
