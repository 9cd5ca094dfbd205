// Trace forms of the bulk transfer structures.
#include "Interfaces/KELDOR/impl/itab/FdaPrinters.hpp"

#include "ubx/iomanip.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// Writes the bulk transfer structures as trace text, through stream operators for the descriptors
// and parameter data and a separate function for an outgoing chunk with its memory dump. Both
// kinds of parameter data go through one template, so their output stays identical. Formatting set
// on the stream outlives a call: the table descriptor ends by selecting decimal, and the table
// parameter leaves textual booleans on.
Ostream& operator<<(Ostream& s, const FdaItabDescriptor_v0_0& v) {
    s << "ITAB(lsize=" << v.lsize << ", bsize=" << v.bsize << ubxc::hex;
    s << ", initial_bref=0x" << v.initial_bref << ", initial_sref=0x" << v.initial_sref;
    s << ", initial_xsref=0x" << v.initial_xsref << ubxc::dec;
    return s << ", fcnt=" << v.fcnt << ")";
}

namespace {

// Fits any type with a version and a shm_descr pointer.
template <class ParamData>
Ostream& writeParamData(Ostream& s, const ParamData& v) {
    s << "FDA VERSION: " << v.version.major << "." << v.version.minor << ubxc::endl;
    const FdaShmDescriptor_v0_0* shm = v.shm_descr;
    // Callers always pass a descriptor; a missing one is shown, not read.
    if (shm == nullptr) return s << "SHM_DESC(null)" << ubxc::endl;
    s << "SHM_DESC(shmId=" << shm->shmId << ", shmPtr=" << tracepointer{shm->shmPtr};
    s << ", shmOffset=" << shm->shmOffset << ", shmSize=" << shm->shmSize;
    return s << ", shmInstanceId=" << shm->shmInstanceId << ")" << ubxc::endl;
}

} // namespace

Ostream& operator<<(Ostream& s, const ExecuteReadParamData_v0_0& v) { return writeParamData(s, v); }
Ostream& operator<<(Ostream& s, const ExecuteModifyParamData_v0_0& v) { return writeParamData(s, v); }

Ostream& operator<<(Ostream& s, const KELDOR_QUIB_ITAB& v) {
    s << "QUIB ITAB:" << ubxc::endl;
    s << "  MAJOR: " << v.major << ubxc::endl;
    s << "  MINOR: " << v.minor << ubxc::endl;
    s << "  DESCRIPTOR: " << tracepointer{v.itabDescriptor} << ubxc::endl;
    s << "  MEMORY: " << tracepointer{v.memoryDescriptor} << ubxc::endl;
    s << "  USERDATA: " << tracepointer{v.userData} << ubxc::endl;
    s << ubxc::boolalpha << "  TABLECOMPLETE: " << v.tableComplete << ubxc::endl;
    // A function pointer does not convert implicitly to const void*, so the cast is needed to
    // print it like the other addresses.
    const void* callback = reinterpret_cast<const void*>(v.callback.writeChunk);
    return s << "  CALLBACK: " << tracepointer{callback} << ubxc::endl;
}

void traceItabInputChunk(Ostream& os, const FdaChunkHeader_v0_0& h, const unsigned char* chunk, bool dataLine) {
    // A stream's width applies to the next output only, so it is set again before each number; 42
    // is padded to nine characters.
    auto value = [&os](uint64_t v) -> Ostream& {
        os.width(9);
        return os << v;
    };
    // The trailing blank in "NO " makes both answers three characters wide and keeps the columns
    // aligned.
    auto yesNo = [](bool b) { return b ? "YES" : "NO "; };
    os << "ITAB INPUT CHUNK:" << ubxc::endl << "    ROWCNT:    ";
    value(h.row_cnt) << "    BOX_COMPL: " << yesNo(h.box_complete) << "    STR_COMPL: " << yesNo(h.string_complete)
                     << ubxc::endl
                     << "    TAB_OFF:   ";
    value(h.table_seg_offset) << "    TAB_LEN:   ";
    value(h.table_seg_size) << ubxc::endl << "    STR_OFF:   ";
    value(h.string_seg_offset) << "    STR_LEN:   ";
    value(h.string_seg_size) << "    STR_TOTAL: ";
    value(h.string_total_size) << ubxc::endl << "    BOX OFF:   ";
    value(h.box_seg_offset) << "    BOX_LEN:   ";
    value(h.box_seg_size) << ubxc::endl;
    if (dataLine) os << "        DATA:" << ubxc::endl;
    // The dump ends at the furthest segment end, as the segments may lie in any order. Rows at 64
    // with 100 bytes end at 164; strings at 200 with 50 bytes move the end to 250. An empty string
    // or box segment is skipped, so its offset cannot stretch the dump. With no segment data at
    // all, the bytes before the row offset are still shown.
    uint64_t end = h.table_seg_offset + h.table_seg_size;
    if (h.string_seg_size != 0 && h.string_seg_offset + h.string_seg_size > end)
        end = h.string_seg_offset + h.string_seg_size;
    if (h.box_seg_size != 0 && h.box_seg_offset + h.box_seg_size > end) end = h.box_seg_offset + h.box_seg_size;
    os << tracebuffer{chunk, end, 4};
}

} // namespace KELDOR
