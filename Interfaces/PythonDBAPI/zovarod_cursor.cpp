// "dirodiru.Cursor": creation and destruction, execute, executemany,
// callproc, nextset, the row count and the warning methods.
#include <cstdlib>
#include <new>

#include "zovarod_cursor.hpp"
#include "zovarod_cursor_use.hpp"
#include "zovarod_executor.hpp"

namespace {

// Runs SQL for a Python cursor and owns its whole life, from the two statement handles made with
// it to their release. An execution checks its Python arguments, clears the last run's LOBs, row
// count and warning flag, runs the plain or the prepared statement, turns the return code into an
// exception or a warning, and in most paths takes over the statement's result set. The field
// executed names the statement that nextset continues with. Methods reach the cursor through the
// table's one_at_a_time wrappers, so the functions here change its fields without a lock of their
// own.
bool is_text(PyObject* object) { return PyUnicode_Check(object) || PyBytes_Check(object); }

// Clears what the previous execution left before a new one.
void start_execution(ZoVAROD_Cursor* cursor) {
    zovarod_close_lobs(cursor);
    // -1 stands for no known count, so an execution that fails early does not show the count of
    // the one before.
    cursor->rowcount = -1;
    // Only the flag goes down; the old warning object stays referenced until it is replaced or the
    // cursor is destroyed, which is why cursor_getwarning tests the flag first.
    cursor->has_warning = false;
}

// One bool per batch row: true where the row status is exactly 1.
PyObject* row_results(KELDOR_Statement* statement) {
    KELDOR_Length rows = statement->getBatchSize();
    const int* status = statement->getRowStatus();
    // A negative batch size gives an empty tuple, since PyTuple_New refuses a size below zero.
    PyRef result(PyTuple_New(rows > 0 ? static_cast<Py_ssize_t>(rows) : 0));
    if (!result) return nullptr;
    // The bound is the tuple's own size, so no slot is written past its end and none is left
    // empty. Statuses 1, 0, 1 give (True, False, True); a null status array gives False
    // throughout.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(result.get()); ++i)
        PyTuple_SET_ITEM(result.get(), i, PyBool_FromLong(status != nullptr && status[i] == 1));
    return result.release();
}

// Converts every row of rows into the batch and binds it once; false with
// an error raised.
bool bind_rows(QueryExecutor& executor, PyObject* rows) {
    const Py_ssize_t count = PyTuple_GET_SIZE(rows);
    if (executor.prepare_batch(static_cast<size_t>(count)) == KELDOR_NOT_OK) return false;
    // Each tuple fills its own batch index, and the first row that fails to convert ends the call
    // before anything is bound.
    for (Py_ssize_t i = 0; i < count; ++i)
        if (executor.prepare_parameters(PyTuple_GET_ITEM(rows, i), static_cast<size_t>(i)) != KELDOR_OK) return false;
    return executor.bind_parameters() == KELDOR_OK;
}

// The end of a procedure call: truncated outputs read again, the output
// values as the result (None without a parameters argument). An output
// that overflowed its host type fails the call, before a read of another
// output replaces the statement's error.
PyObject* finish_call(ZoVAROD_Cursor* cursor, QueryExecutor& executor, PyObject* params, KELDOR_Retcode rc) {
    KELDOR_PreparedStatement* ps = cursor->prepared_statement;
    if (rc == KELDOR_OVERFLOW) return zovarod_set_exception(ps->error());
    if (rc == KELDOR_DATA_TRUNC) {
        // The second read's code replaces rc, so the tests below judge that read: a truncation
        // followed by KELDOR_OK goes on to the output values.
        rc = executor.fetch_truncated_output_parameters(params, 0);
        // A failure that already set a Python error is returned as it is; one without falls
        // through to the tests below, which raise the statement's error for KELDOR_NOT_OK.
        if (rc != KELDOR_OK && PyErr_Occurred()) return nullptr;
    }
    if (rc == KELDOR_NOT_OK) return zovarod_set_exception(ps->error());
    if (rc == KELDOR_INVALID_OBJECT) return zovarod_set_exception(0, "Internal error: invalid statement object");
    // Success with info does not fail the call: the message is kept as the cursor's warning and
    // the outputs are still returned.
    if (rc == KELDOR_SUCCESS_WITH_INFO) zovarod_set_warning(cursor, ps->error());
    if (!zovarod_take_result_set(cursor, ps)) return nullptr;
    return executor.get_parameters(params, 0);
}

// Two routes: without parameters the text runs at once on the plain statement; with a tuple it is
// prepared, bound as a batch of one row and executed. Both return True, except that a prepared run
// with iscall returns what finish_call makes of the output values.
PyObject* cursor_execute(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operation", "parameters", "iscall", "scrollable", nullptr};
    PyObject* operation = nullptr;
    PyObject* parameters = nullptr;
    char iscall = 0;
    char scrollable = 0;
    // The format b takes an integer from 0 to 255 and raises OverflowError outside it, so True and
    // 2 both switch a flag on while 256 is refused. Omitted arguments keep their initial values.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|Obb:execute", const_cast<char**>(keywords), &operation,
                                     &parameters, &iscall, &scrollable))
        return nullptr;
    if (operation == Py_None) return zovarod_set_exception(0, "operation[,parameters][,iscall] is necessary");
    if (!is_text(operation)) return zovarod_set_exception(0, "'operation' argument must be a string.");
    // None counts as no parameters. An empty tuple does not: it takes the prepared route with one
    // row of no values.
    const bool direct = parameters == nullptr || parameters == Py_None;
    if (!direct && !PyTuple_Check(parameters))
        return zovarod_set_exception(0, "'parameters' argument should be a tuple or a dictionary");
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    cursor->is_after_scroll = false;
    // Comes after the argument checks, so a refused call leaves the LOBs, row count and warning of
    // the last execution in place.
    start_execution(cursor);
    QueryExecutor executor(cursor, scrollable != 0);

    // iscall is not looked at on this route: a call without parameters returns True whatever the
    // flag says.
    if (direct) {
        KELDOR_Retcode rc = executor.execute(operation);
        if (!zovarod_check_statement_result(cursor, cursor->statement, rc)) return nullptr;
        if (!zovarod_take_result_set(cursor, cursor->statement)) return nullptr;
        Py_RETURN_TRUE;
    }
    KELDOR_PreparedStatement* ps = cursor->prepared_statement;
    if (!zovarod_check_statement_result(cursor, ps, executor.prepare(operation))) return nullptr;
    if (executor.prepare_batch(1) == KELDOR_NOT_OK) return nullptr;
    if (executor.prepare_parameters(parameters, 0) != KELDOR_OK) return nullptr;
    if (executor.bind_parameters() != KELDOR_OK) return nullptr;
    KELDOR_Retcode rc = executor.execute();
    // The raw return code goes to finish_call, because a truncated or overflowed output needs its
    // own handling there.
    if (iscall) return finish_call(cursor, executor, parameters, rc);
    if (!zovarod_check_statement_result(cursor, ps, rc)) return nullptr;
    if (!zovarod_take_result_set(cursor, ps)) return nullptr;
    Py_RETURN_TRUE;
}

// executemany(operations): a batch of SQL texts, as the caller checked them,
// on the plain statement.
PyObject* execute_text_batch(ZoVAROD_Cursor* cursor, PyObject* operations) {
    // The pointer must become null with the free: cursor_dealloc frees it again, and a stale value
    // would be a double free.
    std::free(cursor->prepared_sql);
    cursor->prepared_sql = nullptr;
    cursor->prepared_sql_length = 0;
    // The old result set is closed before the cursor lets go of it, as the pointer is the cursor's
    // only way to reach it.
    if (cursor->result_set != nullptr) cursor->result_set->close();
    zovarod_set_result_set(cursor, nullptr);
    KELDOR_Statement* statement = cursor->statement;
    // nextset reads its further results from this statement, so it must name the plain one before
    // the batch runs.
    cursor->executed = statement;
    // A call that stopped halfway through adding leaves its texts in the statement's batch;
    // without this they would run together with the new ones.
    statement->clearBatch();
    KELDOR_Retcode rc = KELDOR_OK;
    // Stops at the first text the statement refuses; rc then skips the execution and is reported
    // by the check further down.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(operations) && rc == KELDOR_OK; ++i) {
        PyObject* item = PyTuple_GET_ITEM(operations, i);
        if (PyUnicode_Check(item)) {
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(item, &size);
            // Python has already set the error, for example for a lone surrogate that UTF-8 cannot
            // encode. Texts added so far stay until the next call clears the batch.
            if (text == nullptr) return nullptr;
            rc = statement->addBatch(text, size, KELDOR_StringEncodingType::UTF8);
        } else {
            rc = statement->addBatch(PyBytes_AS_STRING(item), PyBytes_GET_SIZE(item), KELDOR_StringEncodingType::Ascii);
        }
    }
    // An empty batch runs nothing and affects no row: the statement's row
    // statuses and count are still those of its last execution.
    if (rc == KELDOR_OK && PyTuple_GET_SIZE(operations) == 0) {
        // 0 rather than the -1 set at the start: the call succeeded, and its count is known.
        cursor->rowcount = 0;
        return PyTuple_New(0);
    }
    if (rc == KELDOR_OK) {
        rc = statement->executeBatch();
        // A failed batch leaves the count at -1.
        if (rc != KELDOR_NOT_OK) cursor->rowcount = statement->getRowsAffected();
    }
    // Judges a failed addBatch as well as the execution, since both leave their code in rc.
    if (!zovarod_check_statement_result(cursor, statement, rc)) return nullptr;
    return row_results(statement);
}

// executemany(operation, rows): one prepared text, one batch row per tuple
// (the caller checked the text and the tuple of rows).
PyObject* execute_row_batch(ZoVAROD_Cursor* cursor, PyObject* operation, PyObject* rows) {
    KELDOR_PreparedStatement* ps = cursor->prepared_statement;
    QueryExecutor executor(cursor, false);
    if (!zovarod_check_statement_result(cursor, ps, executor.prepare(operation))) return nullptr;
    // With no rows there is nothing to convert or bind, so the batch setup is skipped and the
    // prepared statement is executed directly.
    if (PyTuple_GET_SIZE(rows) > 0 && !bind_rows(executor, rows)) return nullptr;
    if (!zovarod_check_statement_result(cursor, ps, executor.execute())) return nullptr;
    return row_results(ps);
}

// The arguments of executemany are checked before anything of the cursor
// changes: a call they refuse leaves the current result set, the LOB
// objects of its row, the row count and the warning as they were.
PyObject* cursor_executemany(PyObject* self, PyObject* args) {
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    PyObject* first = nullptr;
    PyObject* second = nullptr;
    // The number of arguments picks the form: one is a tuple of SQL texts, two are a single text
    // and its tuple of rows.
    switch (PyTuple_GET_SIZE(args)) {
    case 1:
        if (!PyArg_ParseTuple(args, "O:executemany", &first)) return nullptr;
        if (!PyTuple_Check(first)) return zovarod_set_exception(0, "First argument must be a tuple.");
        // All items are checked before the first is added, so a wrong type in the last one cannot
        // leave a batch half built.
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(first); ++i)
            if (!is_text(PyTuple_GET_ITEM(first, i))) return zovarod_set_exception(0, "Operation(query) must be string");
        break;
    case 2:
        if (!PyArg_ParseTuple(args, "OO:executemany", &first, &second)) return nullptr;
        if (!is_text(first)) return zovarod_set_exception(0, "First argument must be a string.");
        if (!PyTuple_Check(second))
            return zovarod_set_exception(0, "Second argument should be a tuple or a dictionary");
        break;
    default: return zovarod_set_exception(0, "query[,(parameters[,parameters])] is necessary");
    }
    start_execution(cursor);
    cursor->is_after_scroll = false;
    // second stays null only in the one-argument form. An empty tuple of rows is still the
    // two-argument form, and None was refused above.
    return second == nullptr ? execute_text_batch(cursor, first) : execute_row_batch(cursor, first, second);
}

// Its arguments are checked before anything of the cursor changes, as
// those of executemany.
PyObject* cursor_callproc(PyObject* self, PyObject* args) {
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    PyObject* procname = nullptr;
    PyObject* parameters = nullptr;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count == 1) {
        if (!PyArg_ParseTuple(args, "O:callproc", &procname)) return nullptr;
    } else if (count == 2) {
        if (!PyArg_ParseTuple(args, "OO:callproc", &procname, &parameters)) return nullptr;
    } else {
        return zovarod_set_exception(0, "procname[,parameters] is necessary");
    }
    if (!is_text(procname)) return zovarod_set_exception(0, "First argument must be a string.");
    // Unlike execute, an explicit None is refused here; leaving the argument out is the way to
    // pass no parameters.
    if (parameters != nullptr && !PyTuple_Check(parameters))
        return zovarod_set_exception(0, "Second argument should be a tuple or a dictionary");
    start_execution(cursor);
    KELDOR_PreparedStatement* ps = cursor->prepared_statement;
    QueryExecutor executor(cursor, false);
    if (!zovarod_check_statement_result(cursor, ps, executor.prepare(procname))) return nullptr;
    if (parameters != nullptr) {
        if (executor.prepare_batch(1) == KELDOR_NOT_OK) return nullptr;
        if (executor.prepare_parameters(parameters, 0) != KELDOR_OK) return nullptr;
        if (executor.bind_parameters() != KELDOR_OK) return nullptr;
    }
    // A null parameters pointer travels on to finish_call, which returns None for it after the
    // same error and warning handling.
    return finish_call(cursor, executor, parameters, executor.execute());
}

// Moves to the next result of the statement executed last: True when the move succeeds, None when
// there are no more, an exception on failure.
PyObject* cursor_nextset(PyObject* self, PyObject*) {
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    KELDOR_Statement* statement = cursor->executed;
    cursor->has_warning = false;
    KELDOR_Retcode rc = statement->getMoreResults(KELDOR_Statement::CLOSE_CURRENT_RESULT, false);
    // The request above closes the current result set, so the cursor drops its pointer before any
    // return; otherwise a later fetch would use a closed one.
    zovarod_set_result_set(cursor, nullptr);
    if (rc == KELDOR_NO_DATA_FOUND) Py_RETURN_NONE;
    if (rc == KELDOR_SUCCESS_WITH_INFO) {
        zovarod_set_warning(cursor, statement->error());
    } else if (rc != KELDOR_OK) {
        return zovarod_set_exception(statement->error());
    }
    if (!zovarod_take_result_set(cursor, statement)) return nullptr;
    Py_RETURN_TRUE;
}

PyObject* cursor_get_rows_affected(PyObject* self, PyObject*) {
    // All 64 bits of the count.
    return PyLong_FromLongLong(zovarod_cursor_of(self)->rowcount);
}

PyObject* cursor_haswarning(PyObject* self, PyObject*) { return PyBool_FromLong(zovarod_cursor_of(self)->has_warning); }

PyObject* cursor_getwarning(PyObject* self, PyObject*) {
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    // Both tests are needed: the flag can be down while an older warning object is still held.
    if (!cursor->has_warning || cursor->warning == nullptr) Py_RETURN_NONE;
    // The caller receives a reference of its own; the cursor keeps the one it drops on
    // destruction.
    Py_INCREF(cursor->warning);
    return cursor->warning;
}

PyObject* cursor_clearwarning(PyObject* self, PyObject*) {
    zovarod_cursor_of(self)->has_warning = false;
    Py_RETURN_NONE;
}

// Tears down from dependents to owners: LOBs, result set, the two statements, then the reference
// to the connection.
void cursor_dealloc(PyObject* self) {
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    if (cursor->lob_set != nullptr) {
        zovarod_close_lobs(cursor);
        delete cursor->lob_set;
    }
    if (cursor->result_set != nullptr) cursor->result_set->close();
    // The statements are released through the connection, so the cursor's reference to it is
    // dropped last; it may be the one keeping the connection alive.
    if (cursor->pyconn != nullptr) {
        KELDOR_Connection* connection = cursor->pyconn->connection;
        if (cursor->prepared_statement != nullptr) connection->releaseStatement(cursor->prepared_statement);
        if (cursor->statement != nullptr) connection->releaseStatement(cursor->statement);
        Py_DECREF(reinterpret_cast<PyObject*>(cursor->pyconn));
    }
    std::free(cursor->prepared_sql);
    zovarod_free_fetch_columns(cursor);
    Py_XDECREF(cursor->warning);
    Py_TYPE(self)->tp_free(self);
}

// Every method enters through one_at_a_time: one call at a time per cursor.
PyMethodDef cursor_methods[] = {
    {"execute", zovarod_keywords_method(one_at_a_time<cursor_execute>), METH_VARARGS | METH_KEYWORDS, "Prepare and execute a database operation."},
    {"executemany", one_at_a_time<cursor_executemany>, METH_VARARGS, "Execute in batch"},
    {"fetchone", zovarod_keywords_method(one_at_a_time<zovarod_fetchone>), METH_VARARGS | METH_KEYWORDS, "Fetch the next row of a query result set"},
    {"absolute", zovarod_keywords_method(one_at_a_time<zovarod_absolute>), METH_VARARGS | METH_KEYWORDS,
     "Scroll to the row of a query result set by an absolute offset"},
    {"relative", zovarod_keywords_method(one_at_a_time<zovarod_relative>), METH_VARARGS | METH_KEYWORDS,
     "Scroll to the row of a query result set by a relative offset"},
    {"close", one_at_a_time<zovarod_close_cursor>, METH_NOARGS, "Close the cursor now"},
    {"get_rows_affected", one_at_a_time<cursor_get_rows_affected>, METH_NOARGS, "Retrieve the current result as an update count"},
    {"has_result_set", one_at_a_time<zovarod_has_result_set>, METH_NOARGS, "Check if SQL statement is query that has result set"},
    {"description", one_at_a_time<zovarod_get_description>, METH_NOARGS, "Retrieve a sequence of descriptions of result columns"},
    {"description_ext", one_at_a_time<zovarod_get_description_ext>, METH_NOARGS,
     "Retrieve a sequence of descriptions of result columns"},
    {"parameter_description", one_at_a_time<zovarod_get_parameter_description>, METH_NOARGS,
     "Retrieve a sequence of descriptions of parameters"},
    {"haswarning", one_at_a_time<cursor_haswarning>, METH_NOARGS, "Checks whether there is any warning from the previous execution"},
    {"getwarning", one_at_a_time<cursor_getwarning>, METH_NOARGS,
     "Retrieve warning object if there is a warning from the previous execution"},
    {"clearwarning", one_at_a_time<cursor_clearwarning>, METH_NOARGS, "make warning flag false"},
    {"callproc", one_at_a_time<cursor_callproc>, METH_VARARGS, "Call a stored database procedure with the given name"},
    {"nextset", one_at_a_time<cursor_nextset>, METH_NOARGS, "Make the cursot skip to the next result set, closing current result set"},
    {"setfetchsize", one_at_a_time<zovarod_set_fetchsize>, METH_VARARGS, "Set size of prefetched resultsets"},
    {"isconnected", one_at_a_time<zovarod_isconnected>, METH_NOARGS,
     "Checks the state of the connection with which the cursor is bound"},
    {"get_resultset_holdability", one_at_a_time<zovarod_get_resultset_holdability>, METH_NOARGS,
     "Retrieves the result set holdability"},
    {"set_resultset_holdability", one_at_a_time<zovarod_set_resultset_holdability>, METH_VARARGS, "Set the result set holdability"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Starts zeroed and is unusable until zovarod_cursor_type_ready has filled it, which must happen
// before the first cursor is created.
PyTypeObject ZoVAROD_Cursor_Type{};

bool zovarod_cursor_type_ready() {
    PyTypeObject& type = ZoVAROD_Cursor_Type;
    type.tp_getattro = PyObject_GenericGetAttr;
    return zovarod_ready_static_type(type, "dirodiru.Cursor", sizeof(ZoVAROD_Cursor), cursor_dealloc, "Cursor objects", cursor_methods);
}

// Acquires both statements first, then the object and its LOB set, and gives back what it holds at
// whichever step fails.
PyObject* zovarod_create_cursor(PyObject* self, PyObject*) {
    ZoVAROD_Connection* connection = reinterpret_cast<ZoVAROD_Connection*>(self);
    if (connection->closed) return zovarod_set_exception(0, "Cannot create a cursor: the connection is closed");
    KELDOR_Statement* statement = nullptr;
    KELDOR_PreparedStatement* prepared = nullptr;
    {
        // The interpreter lock is given up only within this block; raising errors and creating
        // objects below need it back.
        ReleasedInterpreter unlocked;
        // Each creation resets the connection's error: the second is made
        // only when the first was, so that a failure's error stays.
        statement = connection->connection->createStatement();
        if (statement != nullptr) prepared = connection->connection->createPreparedStatement();
    }
    if (statement == nullptr || prepared == nullptr) {
        // The half that was made goes back rather than waiting for the
        // connection's release.
        // The connection's error says why (out of memory,
        // zovarod_memory_allocation_failed_code); it is raised before the
        // half that was made goes back, since a release clears the
        // connection's error. A missing cursor is never handed out as None.
        zovarod_set_exception(connection->connection->error());
        if (statement != nullptr) connection->connection->releaseStatement(statement);
        if (prepared != nullptr) connection->connection->releaseStatement(prepared);
        return nullptr;
    }
    ZoVAROD_Cursor* cursor = PyObject_New(ZoVAROD_Cursor, &ZoVAROD_Cursor_Type);
    // The non-throwing new yields null on failure, so a missing object and a missing LOB set share
    // one cleanup path.
    LobPtrSet* lobs = cursor != nullptr ? new (std::nothrow) LobPtrSet() : nullptr;
    if (lobs == nullptr) {
        connection->connection->releaseStatement(prepared);
        connection->connection->releaseStatement(statement);
        // Frees the bare memory instead of dropping a reference: cursor_dealloc would read fields
        // that PyObject_New leaves unset.
        if (cursor != nullptr) PyObject_Free(cursor);
        return PyErr_NoMemory();
    }
    cursor->pyconn = connection;
    // This reference keeps the connection alive as long as the cursor, whose statements are
    // released through it.
    Py_INCREF(self);
    cursor->prepared_statement = prepared;
    cursor->statement = statement;
    // The plain statement is the starting value, so nextset has a valid handle even before the
    // first execution.
    cursor->executed = statement;
    cursor->prepared_sql = nullptr;
    cursor->prepared_sql_length = 0;
    cursor->prepared_sql_unicode = false;
    cursor->result_set = nullptr;
    cursor->fetch_columns = nullptr;
    cursor->lob_set = lobs;
    cursor->rowcount = -1;
    cursor->is_after_scroll = false;
    cursor->has_warning = false;
    // PyObject_New does not zero the fields, and a stray true here would make every method call
    // report the cursor as in use.
    cursor->in_use = false;
    cursor->warning = nullptr;
    return reinterpret_cast<PyObject*>(cursor);
}
