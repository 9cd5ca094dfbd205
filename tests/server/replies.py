"""Reply packets of the test server: plain replies, errors and the parts they carry."""

import wire
from wire import (ConnectOption, DBConnectInfo, Packet, Part, PartKind,
                  Segment, SegmentKind, TopologyInformation, TypeCode)


def reply(function_code, parts):
    return Packet([Segment(SegmentKind.Reply, parts, function_code=function_code)])


def error(function_code, code, text, order, sqlstate="HY000", extra=()):
    part = Part(PartKind.Error, wire.encode_error(code, text, sqlstate=sqlstate,
                                                  order=order), 1)
    return Packet([Segment(SegmentKind.Error, [part] + list(extra),
                           function_code=function_code)])


def options_part(kind, options, order):
    return Part(kind, wire.encode_options(options, order), len(options))


def match_data_format(engine, client):
    if client <= 3:
        return 1
    if client <= 6:
        return client
    return min(client, engine)


def connect_options(config, requested, connection_id, order):
    """The connect options the server answers with, given those the client sent."""
    v12 = requested.get(ConnectOption.DataFormatVersion, 1)
    opts = {
        ConnectOption.ConnectionID: (TypeCode.INT, connection_id),
        ConnectOption.CompleteArrayExecution: (TypeCode.BOOLEAN, True),
        ConnectOption.SupportsLargeBulkOperations: (TypeCode.BOOLEAN, True),
        ConnectOption.DataFormatVersion: (TypeCode.INT, v12 if v12 in (1, 3) else 1),
        ConnectOption.EngineDataFormatVersion: (TypeCode.INT, config.engine_data_format),
        ConnectOption.SplitBatchCommands: (TypeCode.BOOLEAN, True),
        ConnectOption.IgnoreUnknownParts: (TypeCode.BOOLEAN, True),
        ConnectOption.ClientDistributionMode: (
            TypeCode.INT, requested.get(ConnectOption.ClientDistributionMode, 0)),
        ConnectOption.Endianness: (TypeCode.INT, 1 if order == "<" else 0),
        ConnectOption.DatabaseName: (TypeCode.STRING, config.database_name),
        ConnectOption.ItabParameter: (TypeCode.BOOLEAN, True),
    }
    if ConnectOption.DataFormatVersion2 in requested:
        opts[ConnectOption.DataFormatVersion2] = (TypeCode.INT, match_data_format(
            config.engine_data_format, requested[ConnectOption.DataFormatVersion2]))
    for echoed in (ConnectOption.ScrollableResultSet,
                   ConnectOption.NonTransactionalPrepare):
        if echoed in requested:
            opts[echoed] = (TypeCode.BOOLEAN, bool(requested[echoed]))
    for key, value in config.connect_options.items():
        if value is None:
            opts.pop(key, None)
        else:
            opts[key] = value
    return [(key, t, v) for key, (t, v) in sorted(opts.items())]


def agreed_data_format(options):
    """The data format version the connect options agreed on."""
    found = {key: value for key, _, value in options}
    return found.get(ConnectOption.DataFormatVersion2,
                     found.get(ConnectOption.DataFormatVersion, 1))


def topology_part(config, ports, current_index, order):
    """One row per port: its volume, host, port, master flag and whether it is this session's."""
    rows = []
    for index, port in enumerate(ports):
        row = [(TopologyInformation.VolumeID, TypeCode.INT, index + 1),
               (TopologyInformation.HostName, TypeCode.STRING, config.host_name),
               (TopologyInformation.HostPortNumber, TypeCode.INT, port),
               (TopologyInformation.TenantName, TypeCode.STRING, config.database_name),
               (TopologyInformation.LoadFactor, TypeCode.DOUBLE, 1.0)]
        if index == 0:
            row.append((TopologyInformation.IsMaster, TypeCode.BOOLEAN, True))
        if index == current_index:
            row.append((TopologyInformation.IsCurrentSession, TypeCode.BOOLEAN, True))
        row.append((TopologyInformation.ServiceType, TypeCode.INT,
                    wire.ServiceType.IndexServer))
        rows.append(row)
    return Part(PartKind.TopologyInformation, wire.encode_multiline(rows, order), len(rows))


def redirect_options(config, ports, target, current_index):
    """The DB connect info answer: stay on this port or go to the target's host and port."""
    if target == current_index:
        return [(DBConnectInfo.OnCorrectDatabase, TypeCode.BOOLEAN, True)]
    return [(DBConnectInfo.Host, TypeCode.STRING, config.host_name),
            (DBConnectInfo.Port, TypeCode.INT, ports[target]),
            (DBConnectInfo.OnCorrectDatabase, TypeCode.BOOLEAN, False)]


def outcome_reply(outcome, order):
    """The reply to a statement, commit or rollback from the SQL engine's outcome."""
    parts = []
    if outcome.flags:
        parts.append(options_part(PartKind.TransactionFlags, [
            (key, TypeCode.BOOLEAN, value) for key, value in sorted(outcome.flags.items())],
            order))
    if outcome.error is not None:
        err = outcome.error
        return error(outcome.function_code, err.code, err.text, order,
                     sqlstate=err.sqlstate, extra=parts)
    if outcome.rows_affected is not None:
        parts.insert(0, Part(PartKind.RowsAffected,
                             wire.encode_int32s([outcome.rows_affected], order), 1))
    parts.append(options_part(PartKind.StatementContext, [
        (wire.StatementContext.ServerProcessingTime, TypeCode.BIGINT,
         outcome.processing_time)], order))
    return reply(outcome.function_code, parts)
