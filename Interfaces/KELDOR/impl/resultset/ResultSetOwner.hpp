// What a result set needs of the statement that produced it: the connection,
// runtime and allocator it works with, the statement's event counters that
// its fetches add to, and the statement's cursor name. The statement derives
// from this class. Everything but the cursor name (read by traces and the
// accessor only) is a plain member: fetching rows makes no virtual call here.
#pragma once

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/resultset/StatementProfile.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"

namespace KELDOR {

class Connection;
class EncodedString;

class ResultSetOwner : public ConnectionItem, public RuntimeItem, public StatementProfile {
public:
    // The name of the server cursor of the owner's result sets.
    virtual const EncodedString& getCursorNameString() const = 0;

protected:
    // Works on the connection's runtime and allocator.
    explicit ResultSetOwner(Connection& connection);
    ~ResultSetOwner() override = default;
};

}  // namespace KELDOR
