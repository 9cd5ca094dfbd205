"""Wire codec of the database protocol: packets, segments, parts, options.

Layout (every integer in the byte order that the session announced in its
handshake; the struct prefix '<' or '>' is passed as `order`):

  packet header, 32 bytes
     0  8  session id               12  4  varpart length (bytes behind header)
     8  4  packet count (signed)    16  4  varpart size
    20  2  number of segments       22  1  packet options   23..31 zero
  segment header, 24 bytes
     0  4  segment length (header and padded parts)
     4  4  segment offset from the end of the packet header
     8  2  number of parts           10  2  segment number (from 1)
    12  1  segment kind (1 request, 2 reply, 5 error)
    request: 13 message type, 14 commit-immediately, 15 command options
    reply:   13 reply options, 14..15 function code (signed)
    16..23 zero
  part header, 16 bytes
     0  1  part kind     1  1  attributes
     2  2  argument count, -1 when the count lives in the next field
     4  4  big argument count
     8  4  buffer length (data bytes in use)
    12  4  buffer size (data bytes available)
  part data, padded to a multiple of 8

Inside parts: options are (key byte, type byte, value) triples; multi-line
options are rows that start with a 2-byte option count; error entries are
code, position, text length, level, SQLSTATE and text, each entry padded
to a multiple of 8; variable-length fields start with an indicator byte
(0..245 the length, 246 a 2-byte length, 247 a 4-byte length, 255 NULL).

This module knows nothing of sockets; it turns bytes into objects and
objects into bytes, and checks received lengths before trusting them.  Run
as a command (wire.py request|reply [--big-endian] [FILE]) it prints one
received message as JSON, for tests written in other languages.
"""

import enum
import struct

PACKET_HEADER_SIZE = 32
SEGMENT_HEADER_SIZE = 24
PART_HEADER_SIZE = 16
MAX_MESSAGE_SIZE = 2147483647


class WireError(Exception):
    """A message whose lengths or fields cannot be trusted."""


class MessageType(enum.IntEnum):
    Nil = 0
    ExecuteDirect = 2
    Prepare = 3
    QUIBStream = 4
    XA_Start = 5
    XA_Join = 6
    XA_Commit = 7
    XA_Rollback = 8
    ExecQidNextItab = 9
    Execute = 13
    ReadLOB = 16
    WriteLOB = 17
    FindLOB = 18
    Ping = 25
    Authenticate = 65
    Connect = 66
    Commit = 67
    Rollback = 68
    CloseResultSet = 69
    DropStatementID = 70
    FetchNext = 71
    FetchAbsolute = 72
    FetchRelative = 73
    FetchFirst = 74
    FetchLast = 75
    FetchLastWithRowNo = 76
    Disconnect = 77
    ExecuteItab = 78
    FetchNextItab = 79
    InsertNextItab = 80
    BatchPrepare = 81
    DBConnectInfo = 82
    XOpen_XAStart = 83
    XOpen_XAEnd = 84
    XOpen_XAPrepare = 85
    XOpen_XACommit = 86
    XOpen_XARollback = 87
    XOpen_XARecover = 88
    XOpen_XAForget = 89


class SegmentKind(enum.IntEnum):
    Request = 1
    Reply = 2
    Error = 5


class FunctionCode(enum.IntEnum):
    Nil = 0
    DDL = 1
    Insert = 2
    Update = 3
    Delete = 4
    Select = 5
    SelectForUpdate = 6
    Explain = 7
    DBProcedureCall = 8
    DBProcedureCallWithResultSet = 9
    Fetch = 10
    Commit = 11
    Rollback = 12
    Savepoint = 13
    Connect = 14
    WriteLOB = 15
    ReadLOB = 16
    Ping = 17
    Disconnect = 18
    CloseCursor = 19
    FindLOB = 20
    QUIBStream = 21
    XAStart = 22
    XAJoin = 23
    ItabWrite = 24


class PartKind(enum.IntEnum):
    Command = 3
    ResultSet = 5
    Error = 6
    ColumnResultSet = 9
    StatementID = 10
    TransactionID = 11
    RowsAffected = 12
    ResultSetID = 13
    TopologyInformation = 15
    TableLocation = 16
    ReadLOBRequest = 17
    ReadLOBReply = 18
    Itab_Parameter = 24
    QUIB_IStream = 25
    QUIB_OStream = 26
    CommandInfo = 27
    WriteLOBRequest = 28
    ClientContext = 29
    WriteLOBReply = 30
    Parameters = 32
    Authentication = 33
    SessionContext = 34
    ClientID = 35
    Profile = 38
    StatementContext = 39
    PartitionInformation = 40
    OutputParameters = 41
    ConnectOptions = 42
    CommitOptions = 43
    FetchOptions = 44
    FetchSize = 45
    ParameterMetaData = 47
    ResultSetMetadata = 48
    FindLOBRequest = 49
    FindLOBReply = 50
    Itab_SHM = 51
    Itab_Metadata = 55
    Itab_ResultChunk = 56
    ClientInfo = 57
    StreamData = 58
    OStream_Result = 59
    Fda_Request_Metadata = 60
    Fda_Reply_Metadata = 61
    Batch_Prepare = 62
    Batch_Execute = 63
    TransactionFlags = 64
    RowSlotImageParamMetaData = 65
    RowSlotImageResultSet = 66
    DBConnectInfo = 67
    LOBFlags = 68
    ResultSetOption = 69
    XOpen_XATransactionInfo = 70
    WorkloadReplayContext = 72


class PartAttr(enum.IntFlag):
    LastPacket = 1 << 0
    NextPacket = 1 << 1
    FirstPacket = 1 << 2
    Row_not_found = 1 << 3
    ResultSetClosed = 1 << 4


class TypeCode(enum.IntEnum):
    """Data type codes: value types of option entries, column and parameter types.

    The NULL form of a code, as a rule, is the code plus 128."""
    NULL = 0
    TINYINT = 1
    SMALLINT = 2
    INT = 3
    BIGINT = 4
    DECIMAL = 5
    REAL = 6
    DOUBLE = 7
    CHAR = 8
    VARCHAR1 = 9
    NCHAR = 10
    NVARCHAR = 11
    BINARY = 12
    VARBINARY = 13
    DATE = 14
    TIME = 15
    TIMESTAMP = 16
    CLOB = 25
    NCLOB = 26
    BLOB = 27
    BOOLEAN = 28
    STRING = 29
    NSTRING = 30
    LOCATOR = 31
    NLOCATOR = 32
    BSTRING = 33
    VARCHAR2 = 35
    TEXT = 51
    SHORTTEXT = 52
    BINTEXT = 53
    ALPHANUM = 55
    LONGDATE = 61
    SECONDDATE = 62
    DAYDATE = 63
    SECONDTIME = 64
    ST_GEOMETRY = 74
    ST_POINT = 75


class ConnectOption(enum.IntEnum):
    ConnectionID = 1
    CompleteArrayExecution = 2
    ClientLocale = 3
    SupportsLargeBulkOperations = 4
    DistributionEnabled = 5
    PrimaryConnectionId = 6
    PrimaryConnectionHost = 7
    PrimaryConnectionPort = 8
    CompleteDatatypeSupport = 9
    LargeNumberOfParametersSupport = 10
    SystemID = 11
    DataFormatVersion = 12
    QuibVarcharMode = 13
    SelectForUpdateSupported = 14
    ClientDistributionMode = 15
    EngineDataFormatVersion = 16
    DistributionProtocolVersion = 17
    SplitBatchCommands = 18
    UseTransactionFlagsOnly = 19
    RowSlotImageParameter = 20
    IgnoreUnknownParts = 21
    TableOutputParameterMetadataSupport = 22
    DataFormatVersion2 = 23
    ItabParameter = 24
    DescribeTableOutputParameter = 25
    ColumnarResultSet = 26
    ScrollableResultSet = 27
    ClientInfoNullValueSupported = 28
    AssociatedConnectionID = 29
    NonTransactionalPrepare = 30
    FdaEnabled = 31
    OSUser = 32
    RowSlotImageResultSet = 33
    Endianness = 34
    UpdateTopologyAnwhere = 35
    EnableArrayType = 36
    ImplicitLobStreaming = 37
    CachedViewProperty = 38
    XOpenXAProtocolSupported = 39
    DatabaseName = 45


class TopologyInformation(enum.IntEnum):
    HostName = 1
    HostPortNumber = 2
    TenantName = 3
    LoadFactor = 4
    VolumeID = 5
    IsMaster = 6
    IsCurrentSession = 7
    ServiceType = 8
    IsStandby = 10


class TransactionFlag(enum.IntEnum):
    RolledBack = 0
    Committed = 1
    NewIsolationLevel = 2
    DDLCommitModeChanged = 3
    WriteTransactionStarted = 4
    NoWriteTransactionStarted = 5
    SessionClosingTransactionErrror = 6


class StatementContext(enum.IntEnum):
    StatementSequenceInfo = 1
    ServerProcessingTime = 2
    SchemaName = 3


class ClientContextOption(enum.IntEnum):
    ClientVersion = 1
    ClientType = 2
    ClientApplicationProgramm = 3


class CommitOption(enum.IntEnum):
    HoldCursorOverCommit = 1


class DBConnectInfo(enum.IntEnum):
    DatabaseName = 1
    Host = 2
    Port = 3
    OnCorrectDatabase = 4


class ErrorLevel(enum.IntEnum):
    Warning = 0
    Error = 1
    FatalError = 2


class ServiceType(enum.IntEnum):
    Other = 0
    NameServer = 1
    IndexServer = 3
    StatisticsServer = 4


# Part kinds whose data is a flat list of options.
OPTION_PART_KINDS = frozenset({27, 29, 34, 38, 39, 42, 43, 44, 64, 67, 68, 69, 70})
# Part kinds whose data is rows of options.
MULTILINE_PART_KINDS = frozenset({15, 72})


def name_of(enum_class, value):
    """The enumerator name of a wire value, or the number as text."""
    try:
        return enum_class(value).name
    except ValueError:
        return str(value)


def pad8(n):
    return (n + 7) & ~7


# ---------------------------------------------------------------- counts

def split_argument_count(count):
    """(short count, big count) as the part header stores `count`."""
    if count < 32767:
        return count, 0
    return -1, count


def join_argument_count(short, big):
    return big if short == -1 else short


# ---------------------------------------------------------------- messages

class Part:
    """One part: kind, attributes, argument count and data bytes."""

    def __init__(self, kind, data=b"", argument_count=0, attributes=0,
                 buffer_size=None):
        self.kind = kind
        self.data = bytes(data)
        self.argument_count = argument_count
        self.attributes = attributes
        self.buffer_size = buffer_size   # as received; None when built here

    def __repr__(self):
        return "Part(%s, args=%d, %d bytes)" % (
            name_of(PartKind, self.kind), self.argument_count, len(self.data))


class Segment:
    """One segment of a request (message type) or of a reply (function code)."""

    def __init__(self, kind=SegmentKind.Request, parts=None, message_type=0,
                 commit_immediately=0, command_options=0, reply_options=0,
                 function_code=0, number=1):
        self.kind = kind
        self.parts = list(parts or [])
        self.message_type = message_type
        self.commit_immediately = commit_immediately
        self.command_options = command_options
        self.reply_options = reply_options
        self.function_code = function_code
        self.number = number
        self.declared_length = None   # m_SegmentLength as received
        self.counted_parts = None     # m_NumberOfParts to send, when not every part is counted

    def find(self, kind):
        """The first part of `kind`, or None."""
        for part in self.parts:
            if part.kind == kind:
                return part
        return None


class Packet:
    """A whole message: header fields and segments."""

    def __init__(self, segments=None, session_id=0, packet_count=0,
                 varpart_size=None, options=0):
        self.segments = list(segments or [])
        self.session_id = session_id
        self.packet_count = packet_count
        self.varpart_size = varpart_size
        self.options = options
        self.varpart_length = None    # as received


def encode_part(part, order):
    short, big = split_argument_count(part.argument_count)
    n = len(part.data)
    size = part.buffer_size if part.buffer_size is not None else pad8(n)
    header = struct.pack(order + "BBhiII", part.kind, part.attributes, short,
                         big, n, size)
    return header + part.data + b"\0" * (pad8(n) - n)


def encode_segment(segment, offset, order, request):
    body = b"".join(encode_part(p, order) for p in segment.parts)
    length = SEGMENT_HEADER_SIZE + len(body)
    if request:
        tail = struct.pack(order + "BBB", segment.message_type,
                           segment.commit_immediately, segment.command_options)
    else:
        tail = struct.pack(order + "Bh", segment.reply_options,
                           segment.function_code)
    counted = len(segment.parts) if segment.counted_parts is None else segment.counted_parts
    header = (struct.pack(order + "IIhhB", length, offset, counted,
                          segment.number, segment.kind) + tail + b"\0" * 8)
    return header + body


def encode_packet(packet, order="<", request=False):
    """The bytes of `packet`; segments are numbered and placed in order."""
    body = b""
    for i, seg in enumerate(packet.segments):
        seg.number = i + 1
        body += encode_segment(seg, len(body), order, request)
    size = packet.varpart_size if packet.varpart_size is not None else len(body)
    header = struct.pack(order + "QiIIHBB8x", packet.session_id,
                         packet.packet_count, len(body), size,
                         len(packet.segments), packet.options, 0)
    return header + body


def _decode_segment_header(buf, pos, order, request):
    length, offset, nparts, number, kind = struct.unpack_from(
        order + "IIhhB", buf, pos)
    seg = Segment(kind=kind, number=number)
    if request:
        seg.message_type, seg.commit_immediately, seg.command_options = \
            struct.unpack_from(order + "BBB", buf, pos + 13)
    else:
        seg.reply_options, seg.function_code = struct.unpack_from(
            order + "Bh", buf, pos + 13)
    seg.declared_length = length
    return seg, length, nparts


def _decode_part_header(buf, pos, order):
    kind, attrs, short, big, length, size = struct.unpack_from(
        order + "BBhiII", buf, pos)
    return kind, attrs, join_argument_count(short, big), length, size


def decode_request(buf, order="<"):
    """Checks a received request strictly and returns its Packet.

    Every segment and every part, with its data rounded up to 8, must lie
    within both the received bytes and its segment; nothing is repaired.
    """
    raw = len(buf)
    if raw < PACKET_HEADER_SIZE:
        raise WireError("request shorter than a packet header")
    (session_id, packet_count, varpart_length, varpart_size, nsegs,
     options) = struct.unpack_from(order + "QiIIHB", buf, 0)
    rest = raw - PACKET_HEADER_SIZE
    if varpart_size < varpart_length:
        raise WireError("varpart size below varpart length")
    if rest < varpart_length:
        raise WireError("request shorter than its varpart length")
    if rest < SEGMENT_HEADER_SIZE * nsegs:
        raise WireError("more segments than the request can hold")
    packet = Packet(session_id=session_id, packet_count=packet_count,
                    varpart_size=varpart_size, options=options)
    packet.varpart_length = varpart_length
    pos = PACKET_HEADER_SIZE
    for _ in range(nsegs):
        if raw - pos < SEGMENT_HEADER_SIZE:
            raise WireError("segment header beyond the request")
        seg, seglen, nparts = _decode_segment_header(buf, pos, order, True)
        if seglen < SEGMENT_HEADER_SIZE or seglen > raw - pos:
            raise WireError("segment length out of range")
        if nparts < 0:
            raise WireError("negative part count")
        ppos = pos + SEGMENT_HEADER_SIZE
        seg_end = pos + seglen
        for _ in range(nparts):
            if ppos + PART_HEADER_SIZE > seg_end:
                raise WireError("part header beyond its segment")
            kind, attrs, count, length, size = _decode_part_header(buf, ppos, order)
            data_end = ppos + PART_HEADER_SIZE + pad8(length)
            if data_end > seg_end or data_end > raw:
                raise WireError("part data beyond its segment")
            start = ppos + PART_HEADER_SIZE
            seg.parts.append(Part(kind, buf[start:start + length], count,
                                  attrs, size))
            ppos = data_end
        packet.segments.append(seg)
        pos += seglen
    return packet


def decode_reply(buf, order="<"):
    """Checks a received reply the way a client does and returns its Packet.

    The last part of the last segment may lack up to 7 bytes of padding;
    anything else that runs past the received bytes is rejected.
    """
    raw = len(buf)
    if raw < PACKET_HEADER_SIZE or raw > MAX_MESSAGE_SIZE:
        raise WireError("reply length out of range")
    (session_id, packet_count, varpart_length, varpart_size, nsegs,
     options) = struct.unpack_from(order + "QiIIHB", buf, 0)
    rest = raw - PACKET_HEADER_SIZE
    if rest < varpart_length:
        raise WireError("reply shorter than its varpart length")
    if rest < nsegs * SEGMENT_HEADER_SIZE:
        raise WireError("more segments than the reply can hold")
    packet = Packet(session_id=session_id, packet_count=packet_count,
                    varpart_size=max(varpart_size, varpart_length),
                    options=options)
    packet.varpart_length = varpart_length
    pos = PACKET_HEADER_SIZE
    for s in range(nsegs):
        last_segment = s == nsegs - 1
        if rest < SEGMENT_HEADER_SIZE:
            raise WireError("segment header beyond the reply")
        seg, seglen, nparts = _decode_segment_header(buf, pos, order, False)
        if last_segment and seglen > rest:
            if seglen - rest > 7:
                raise WireError("last segment longer than the reply")
            seglen = rest
        if seglen < SEGMENT_HEADER_SIZE or nparts < 0:
            raise WireError("bad segment header")
        rest -= SEGMENT_HEADER_SIZE
        ppos = pos + SEGMENT_HEADER_SIZE
        for p in range(nparts):
            if rest < PART_HEADER_SIZE:
                raise WireError("part header beyond the reply")
            kind, attrs, count, length, _ = _decode_part_header(buf, ppos, order)
            rest -= PART_HEADER_SIZE
            if rest < length:
                raise WireError("part data beyond the reply")
            size = rest
            padded = pad8(length)
            if rest < padded:
                if not (last_segment and p == nparts - 1):
                    raise WireError("missing padding inside the reply")
                rest = 0
            else:
                rest -= padded
            start = ppos + PART_HEADER_SIZE
            seg.parts.append(Part(kind, buf[start:start + length], count,
                                  attrs, size))
            ppos += PART_HEADER_SIZE + padded
        computed = ppos - pos
        packet.segments.append(seg)
        pos += max(seglen, computed) if seglen == seg.declared_length else seglen
    return packet


# ---------------------------------------------------------------- options

_FIXED_WIDTH = {TypeCode.INT: 4, TypeCode.BIGINT: 8, TypeCode.DOUBLE: 8,
                TypeCode.BOOLEAN: 1}
_STRING_TYPES = (TypeCode.STRING, TypeCode.NSTRING, TypeCode.BSTRING)


def encode_option(key, type_code, value, order="<"):
    """One option entry: key byte, type byte, value."""
    head = struct.pack("BB", key, type_code)
    if type_code == TypeCode.INT:
        return head + struct.pack(order + "i", value)
    if type_code == TypeCode.BIGINT:
        return head + struct.pack(order + "q", value)
    if type_code == TypeCode.DOUBLE:
        return head + struct.pack(order + "d", value)
    if type_code == TypeCode.BOOLEAN:
        return head + (b"\1" if value else b"\0")
    if type_code in _STRING_TYPES:
        if isinstance(value, str):
            value = value.encode("utf-8")
        if len(value) > 32767:
            raise ValueError("string option longer than 32767 bytes")
        return head + struct.pack(order + "h", len(value)) + value
    raise ValueError("option type %d cannot be written" % type_code)


def encode_options(options, order="<"):
    """Data of an options part for [(key, type, value), ...]."""
    return b"".join(encode_option(k, t, v, order) for k, t, v in options)


def _decode_option(data, pos, order):
    """(key, type, value, next position), or None where reading must stop."""
    if pos + 2 > len(data):
        return None
    key, type_code = data[pos], data[pos + 1]
    vpos = pos + 2
    if type_code in _FIXED_WIDTH:
        width = _FIXED_WIDTH[type_code]
        if vpos + width > len(data):
            return None
        if type_code == TypeCode.INT:
            value = struct.unpack_from(order + "i", data, vpos)[0]
        elif type_code == TypeCode.BIGINT:
            value = struct.unpack_from(order + "q", data, vpos)[0]
        elif type_code == TypeCode.DOUBLE:
            value = struct.unpack_from(order + "d", data, vpos)[0]
        else:
            value = data[vpos] != 0
        return key, type_code, value, vpos + width
    if type_code in _STRING_TYPES:
        if vpos + 2 > len(data):
            return None
        n = struct.unpack_from(order + "h", data, vpos)[0]
        if n < 0 or vpos + 2 + n > len(data):
            return None
        return key, type_code, bytes(data[vpos + 2:vpos + 2 + n]), vpos + 2 + n
    return None


def decode_options(data, count, order="<"):
    """[(key, type, value)] of an options part; stops at anything unreadable."""
    out = []
    pos = 0
    while len(out) < count:
        entry = _decode_option(data, pos, order)
        if entry is None:
            break
        out.append(entry[:3])
        pos = entry[3]
    return out


def options_dict(options):
    """{key: value} of decoded options; the first entry of a key wins."""
    out = {}
    for key, _, value in options:
        out.setdefault(key, value)
    return out


def encode_multiline(rows, order="<"):
    """Data of a multi-line options part: each row a list of option triples."""
    return b"".join(struct.pack(order + "h", len(row)) + encode_options(row, order)
                    for row in rows)


def decode_multiline(data, count, order="<"):
    rows = []
    pos = 0
    while len(rows) < count and pos + 2 <= len(data):
        n = struct.unpack_from(order + "h", data, pos)[0]
        pos += 2
        row = []
        for _ in range(max(n, 0)):
            entry = _decode_option(data, pos, order)
            if entry is None:
                rows.append(row)
                return rows
            row.append(entry[:3])
            pos = entry[3]
        rows.append(row)
    return rows


# ---------------------------------------------------------------- errors

def error_entry_size(text_length):
    return (text_length + 26) & ~7


def encode_error(code, text, level=ErrorLevel.Error, sqlstate=b"HY000",
                 position=0, order="<"):
    """One error entry, padded to its full entry size."""
    if isinstance(text, str):
        text = text.encode("utf-8")
    if isinstance(sqlstate, str):
        sqlstate = sqlstate.encode("ascii")
    sqlstate = (sqlstate + b"\0" * 5)[:5]
    entry = struct.pack(order + "iIIB", code, position, len(text), level) + \
        sqlstate + text
    return entry + b"\0" * (error_entry_size(len(text)) - len(entry))


def decode_errors(data, count, order="<"):
    """[(code, position, level, sqlstate, text)] of whole entries in `data`."""
    out = []
    pos = 0
    while len(out) < count and pos + 18 <= len(data):
        code, position, n, level = struct.unpack_from(order + "iIIB", data, pos)
        if pos + 18 + n > len(data):
            break
        sqlstate = bytes(data[pos + 13:pos + 18])
        out.append((code, position, level, sqlstate,
                    bytes(data[pos + 18:pos + 18 + n])))
        pos += error_entry_size(n)
    return out


# ---------------------------------------------------------------- small values

def encode_int32s(values, order="<"):
    return b"".join(struct.pack(order + "i", v) for v in values)


def decode_int32s(data, count, order="<"):
    n = min(count, len(data) // 4)
    return list(struct.unpack_from(order + "%di" % n, data, 0)) if n else []


def encode_varfield(value, order="<"):
    """A variable-length field; None is the NULL indicator."""
    if value is None:
        return b"\xff"
    n = len(value)
    if n <= 245:
        return bytes([n]) + value
    if n <= 65535:
        return b"\xf6" + struct.pack(order + "H", n) + value
    return b"\xf7" + struct.pack(order + "I", n) + value


def decode_varfield(data, pos, order="<"):
    """(value or None, next position); raises WireError on a bad field."""
    if pos >= len(data):
        raise WireError("variable field beyond the data")
    b = data[pos]
    if b == 255:
        return None, pos + 1
    if b <= 245:
        n, head = b, 1
    elif b == 246:
        if pos + 3 > len(data):
            raise WireError("variable field length cut off")
        n, head = struct.unpack_from(order + "H", data, pos + 1)[0], 3
    elif b == 247:
        if pos + 5 > len(data):
            raise WireError("variable field length cut off")
        n, head = struct.unpack_from(order + "I", data, pos + 1)[0], 5
    else:
        raise WireError("invalid length indicator %d" % b)
    end = pos + head + n
    if end > len(data):
        raise WireError("variable field beyond the data")
    return bytes(data[pos + head:end]), end


def encode_typecode_set(codes):
    """The 32-byte bitmap of a set of type codes."""
    bits = bytearray(32)
    for c in codes:
        bits[c // 8] |= 1 << (c % 8)
    return bytes(bits)


def decode_typecode_set(data):
    return {i * 8 + b for i, byte in enumerate(data[:32]) for b in range(8)
            if byte & (1 << b)}


# ---------------------------------------------------------------- LOB entries

READ_LOB_REQUEST_SIZE = 24
READ_LOB_REPLY_HEAD = 16
WRITE_LOB_REQUEST_HEAD = 21
FIND_LOB_REQUEST_SIZE = 280
FIND_LOB_MAX_PATTERN = 256


class LOBOption(enum.IntFlag):
    NullIndicator = 1 << 0
    DataIncluded = 1 << 1
    LastData = 1 << 2


def encode_read_lob_requests(entries, order="<"):
    """[(locator 8 bytes, read offset, read length)] as read-LOB request entries."""
    return b"".join(struct.pack(order + "8sqI4x", loc, off, n) for loc, off, n in entries)


def decode_read_lob_requests(data, count, order="<"):
    n = min(count, len(data) // READ_LOB_REQUEST_SIZE)
    return [struct.unpack_from(order + "8sqI", data, i * READ_LOB_REQUEST_SIZE) for i in range(n)]


def encode_read_lob_reply(entries, order="<"):
    """[(locator, options, data)] as read-LOB reply entries, unpadded."""
    return b"".join(struct.pack(order + "8sBI3x", loc, opts, len(chunk)) + chunk
                    for loc, opts, chunk in entries)


def decode_read_lob_reply(data, count, order="<"):
    """[(locator, options, data)]; raises WireError when an entry runs past the data."""
    out, pos = [], 0
    for _ in range(count):
        if pos + READ_LOB_REPLY_HEAD > len(data):
            raise WireError("read-LOB reply entry beyond the data")
        loc, opts, n = struct.unpack_from(order + "8sBI", data, pos)
        start = pos + READ_LOB_REPLY_HEAD
        if start + n > len(data):
            raise WireError("read-LOB chunk beyond the data")
        out.append((loc, opts, bytes(data[start:start + n])))
        pos = start + n
    return out


def encode_write_lob_requests(entries, order="<"):
    """[(locator, options, write offset, data)] as write-LOB request entries."""
    return b"".join(struct.pack(order + "8sBqI", loc, opts, off, len(chunk)) + chunk
                    for loc, opts, off, chunk in entries)


def decode_write_lob_requests(data, count, order="<"):
    out, pos = [], 0
    for _ in range(count):
        if pos + WRITE_LOB_REQUEST_HEAD > len(data):
            raise WireError("write-LOB entry beyond the data")
        loc, opts, off, n = struct.unpack_from(order + "8sBqI", data, pos)
        start = pos + WRITE_LOB_REQUEST_HEAD
        if start + n > len(data):
            raise WireError("write-LOB chunk beyond the data")
        out.append((loc, opts, off, bytes(data[start:start + n])))
        pos = start + n
    return out


def encode_find_lob_request(locator, offset, pattern, order="<"):
    """One 280-byte find-LOB entry; the pattern is padded with zero bytes."""
    if len(pattern) > FIND_LOB_MAX_PATTERN:
        raise ValueError("find-LOB pattern longer than 256 bytes")
    entry = struct.pack(order + "8sqI", locator, offset, len(pattern)) + pattern
    return entry + b"\0" * (FIND_LOB_REQUEST_SIZE - len(entry))


def decode_find_lob_request(data, order="<"):
    """(locator, offset, pattern) of the first entry."""
    if len(data) < FIND_LOB_REQUEST_SIZE:
        raise WireError("find-LOB request shorter than an entry")
    loc, off, n = struct.unpack_from(order + "8sqI", data, 0)
    if n > FIND_LOB_MAX_PATTERN:
        raise WireError("find-LOB pattern length out of range")
    return loc, off, bytes(data[20:20 + n])


def encode_int64s(values, order="<"):
    return b"".join(struct.pack(order + "q", v) for v in values)


def decode_int64s(data, count, order="<"):
    n = min(count, len(data) // 8)
    return list(struct.unpack_from(order + "%dq" % n, data, 0)) if n else []


# ---------------------------------------------------------------- partition information

def encode_partition_info(method, parameters=(), partitions=(), ranges=(), order="<"):
    """Partition information: method, counts, parameter entries (index,
    function, attribute type, comparison), then either partition entries
    (number, volume) or range entries (volume, multi-value flag, lower and
    upper bound as variable-length fields, each entry padded to 8)."""
    out = struct.pack(order + "B3xIII", method, len(ranges), len(parameters), len(partitions))
    for index, function, attribute, comparison in parameters:
        out += struct.pack(order + "iBBBx", index, function, attribute, comparison)
    for number, volume in partitions:
        out += struct.pack(order + "ii", number, volume)
    for volume, multi, lower, upper in ranges:
        entry = struct.pack(order + "iB", volume, multi) + \
            encode_varfield(lower, order) + encode_varfield(upper, order)
        out += entry + b"\0" * (pad8(len(entry)) - len(entry))
    return out


def decode_partition_info(data, order="<"):
    """{"method", "parameters", "partitions", "ranges"}; ranges are read in
    place of partitions, as the receiving side does."""
    if len(data) < 16:
        raise WireError("partition information shorter than its header")
    method, nranges, nparams, nparts = struct.unpack_from(order + "B3xIII", data, 0)
    pos = 16
    params = []
    for _ in range(nparams):
        if pos + 8 > len(data):
            raise WireError("partition parameter beyond the data")
        params.append(struct.unpack_from(order + "iBBB", data, pos))
        pos += 8
    first = pos
    partitions = []
    for i in range(nparts):
        if first + 8 * i + 8 > len(data):
            break
        partitions.append(struct.unpack_from(order + "ii", data, first + 8 * i))
    ranges = []
    for _ in range(nranges):
        if pos + 5 > len(data):
            raise WireError("range entry beyond the data")
        volume, multi = struct.unpack_from(order + "iB", data, pos)
        lower, p = decode_varfield(data, pos + 5, order)
        upper, p = decode_varfield(data, p, order)
        ranges.append((volume, multi, lower, upper))
        pos += pad8(p - pos)
    return {"method": method, "parameters": params, "partitions": partitions, "ranges": ranges}


# ---------------------------------------------------------------- parameter rows

# Field type codes whose values carry a length indicator.
# The request log keeps large requests as summaries: the first fields of a
# parameters part, the first bytes of a LOB chunk.
LOGGED_FIELDS = 1000
LOGGED_CHUNK = 65536
VARIABLE_PARAMETER_TYPES = frozenset({8, 9, 10, 11, 12, 13, 29, 30, 33, 35, 48, 49, 51, 52, 53,
                                      55, 74, 75})
# Value sizes of fixed-size field type codes.
FIXED_PARAMETER_SIZES = {1: 1, 2: 2, 3: 4, 4: 8, 5: 16, 6: 4, 7: 8, 14: 4, 15: 4, 16: 8,
                         25: 9, 26: 9, 27: 9, 28: 1, 61: 8, 62: 8, 63: 4, 64: 4}


def encode_parameter_field(type_code, value, order="<"):
    """One field of a parameter row: type code, then the value (with a
    length indicator for variable-size types)."""
    if type_code in VARIABLE_PARAMETER_TYPES:
        return bytes([type_code]) + encode_varfield(value, order)
    return bytes([type_code]) + value


def decode_parameter_fields(data, order="<", limit=None):
    """[(type code, value bytes)] of all fields in `data` (of the first
    `limit` ones when given); NULL type codes (128 and above) carry no value."""
    out, pos = [], 0
    while pos < len(data) and (limit is None or len(out) < limit):
        type_code = data[pos]
        pos += 1
        if type_code in VARIABLE_PARAMETER_TYPES:
            value, pos = decode_varfield(data, pos, order)
        elif type_code in FIXED_PARAMETER_SIZES:
            n = FIXED_PARAMETER_SIZES[type_code]
            if pos + n > len(data):
                raise WireError("parameter value beyond the data")
            value, pos = bytes(data[pos:pos + n]), pos + n
        elif type_code >= 128:
            value = None
        else:
            raise WireError("unknown parameter type code %d" % type_code)
        out.append((type_code, value))
    return out


# ---------------------------------------------------------------- client info

def encode_client_info(properties, order="<"):
    """[(name, value or None)] as pairs of variable-length fields."""
    return b"".join(encode_varfield(k, order) + encode_varfield(v, order) for k, v in properties)


def decode_client_info(data, count, order="<"):
    out, pos = [], 0
    for _ in range(count):
        name, pos = decode_varfield(data, pos, order)
        value, pos = decode_varfield(data, pos, order)
        out.append((name, value))
    return out


# ---------------------------------------------------------------- fast data access

def encode_fda_request_metadata(transport, version, shm, table, fields, order="<"):
    """The request metadata of a table transfer: transport type, version
    (major, minor), metadata length, then the shared-memory descriptor
    (shmId, shmPtr, shmOffset, shmSize, shmInstanceId), the table descriptor
    (lsize, bsize, initial_bref, initial_sref, initial_xsref, flist) with the
    field count, and the field descriptors (is_box, quib_type, dec, fsize,
    offset, col_pos) as a client lays them out in memory."""
    description = (struct.pack(order + "i4xQQQi4x", *shm)
                   + struct.pack(order + "IIQQQQH6x", *table, len(fields))
                   + b"".join(struct.pack(order + "BBHIIi", *f) for f in fields))
    return struct.pack(order + "ihhQ", transport, version[0], version[1], len(description)) + description


def encode_fda_reply_metadata(version, metadata, order="<"):
    """The reply metadata: version (major, minor), length, metadata bytes."""
    return struct.pack(order + "hhQ", version[0], version[1], len(metadata)) + metadata


# ---------------------------------------------------------------- logging

def describe_part(part, order="<"):
    """A JSON-friendly account of one part, decoding what is known of it."""
    out = {"kind": part.kind, "kind_name": name_of(PartKind, part.kind),
           "attributes": part.attributes,
           "argument_count": part.argument_count,
           "buffer_length": len(part.data)}
    if part.kind in OPTION_PART_KINDS:
        out["options"] = [[k, t, jsonable(v)] for k, t, v in
                          decode_options(part.data, part.argument_count, order)]
    elif part.kind in MULTILINE_PART_KINDS:
        out["rows"] = [[[k, t, jsonable(v)] for k, t, v in row] for row in
                       decode_multiline(part.data, part.argument_count, order)]
    elif part.kind == PartKind.Command:
        out["text"] = part.data[:LOGGED_CHUNK].decode("utf-8", "replace")
        if len(part.data) > LOGGED_CHUNK:
            out["text_cut"] = True
    elif part.kind == PartKind.ClientID:
        out["text"] = part.data.decode("utf-8", "replace")
    elif part.kind == PartKind.RowsAffected:
        out["values"] = decode_int32s(part.data, part.argument_count, order)
    elif part.kind == PartKind.Error:
        out["errors"] = [{"code": code, "position": position, "level": level,
                          "sqlstate": jsonable(state), "text": jsonable(text)}
                         for code, position, level, state, text
                         in decode_errors(part.data, part.argument_count, order)]
    else:
        out["hex"] = part.data[:256].hex()
        try:
            _describe_more(part, out, order)
        except (WireError, struct.error) as exc:
            out["malformed"] = str(exc)
    return out


def _describe_more(part, out, order):
    """Decoded fields of the LOB, partition, parameter and client info parts."""
    count = part.argument_count
    if part.kind == PartKind.ReadLOBRequest:
        out["entries"] = [[loc.hex(), off, n] for loc, off, n in
                          decode_read_lob_requests(part.data, count, order)]
    elif part.kind == PartKind.ReadLOBReply:
        out["entries"] = [[loc.hex(), opts, _logged_chunk(chunk, out)] for loc, opts, chunk in
                          decode_read_lob_reply(part.data, count, order)]
    elif part.kind == PartKind.WriteLOBRequest:
        out["entries"] = [[loc.hex(), opts, off, _logged_chunk(chunk, out)]
                          for loc, opts, off, chunk in
                          decode_write_lob_requests(part.data, count, order)]
    elif part.kind == PartKind.FindLOBRequest:
        loc, off, pattern = decode_find_lob_request(part.data, order)
        out["entry"] = [loc.hex(), off, jsonable(pattern)]
    elif part.kind in (PartKind.FindLOBReply,):
        out["values"] = decode_int64s(part.data, count, order)
    elif part.kind == PartKind.PartitionInformation:
        info = decode_partition_info(part.data, order)
        info["ranges"] = [[v, m, jsonable(lo), jsonable(hi)] for v, m, lo, hi in info["ranges"]]
        out["partition"] = info
    elif part.kind == PartKind.Parameters:
        # A bulk request is logged by its first fields only.
        fields = decode_parameter_fields(part.data, order, LOGGED_FIELDS + 1)
        # ... and a large value by its first bytes, as a LOB chunk.
        out["fields"] = [[t, _logged_chunk(v, out) if isinstance(v, bytes) else jsonable(v)]
                         for t, v in fields[:LOGGED_FIELDS]]
        if len(fields) > LOGGED_FIELDS:
            out["fields_cut"] = True
    elif part.kind == PartKind.ClientInfo:
        out["properties"] = [[jsonable(k), jsonable(v)] for k, v in
                             decode_client_info(part.data, count, order)]


def _logged_chunk(chunk, out):
    """A LOB chunk or value for the log: a large one by its first bytes only."""
    if len(chunk) <= LOGGED_CHUNK:
        return jsonable(chunk)
    out["chunks_cut"] = True
    return jsonable(chunk[:LOGGED_CHUNK])


def jsonable(value):
    """Text for JSON: bytes as UTF-8 when they are, else "hex:" and hex digits."""
    if isinstance(value, bytes):
        try:
            return value.decode("utf-8")
        except UnicodeDecodeError:
            return "hex:" + value.hex()
    return value


def describe_packet(packet, order="<"):
    """A JSON-friendly account of a decoded request."""
    return {
        "session_id": packet.session_id,
        "packet_count": packet.packet_count,
        "varpart_length": packet.varpart_length,
        "varpart_size": packet.varpart_size,
        "segments": [describe_segment(seg, order) for seg in packet.segments],
    }


def describe_segment(seg, order="<"):
    out = {"kind": seg.kind}
    if seg.kind == SegmentKind.Request:
        out.update(message_type=seg.message_type,
                   message_type_name=name_of(MessageType, seg.message_type),
                   commit_immediately=seg.commit_immediately,
                   command_options=seg.command_options)
    else:
        out.update(function_code=seg.function_code,
                   function_code_name=name_of(FunctionCode, seg.function_code),
                   reply_options=seg.reply_options)
    out["parts"] = [describe_part(p, order) for p in seg.parts]
    return out


def main(argv):
    """wire.py request|reply [--big-endian] [FILE]: a message as JSON.

    Reads one whole message (FILE or standard input), checks it as the
    receiving side does and prints its decoded form; exit status 1 and the
    reason on standard error when the message is rejected.
    """
    import json
    import sys
    args = [a for a in argv if a != "--big-endian"]
    order = ">" if "--big-endian" in argv else "<"
    if not args or args[0] not in ("request", "reply") or len(args) > 2:
        sys.stderr.write(main.__doc__)
        return 2
    if len(args) == 2:
        with open(args[1], "rb") as f:
            raw = f.read()
    else:
        raw = sys.stdin.buffer.read()
    decode = decode_request if args[0] == "request" else decode_reply
    try:
        packet = decode(raw, order)
    except WireError as exc:
        sys.stderr.write("rejected: %s\n" % exc)
        return 1
    json.dump(describe_packet(packet, order), sys.stdout, indent=1)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
