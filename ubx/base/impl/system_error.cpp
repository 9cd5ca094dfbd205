// System errors.
#include "ubx/base/system_error.hpp"

namespace ubxc {

system_error::system_error() : runtime_error(), code_() {}

// Must not be inlined: the return address recorded here is meant to be that of the code creating
// the error.
__attribute__((noinline)) system_error::system_error(const char* file, int line, const error_code& ec,
                                                     const string& what)
    : runtime_error(file, line, ec.error_no(), what.c_str(), __builtin_return_address(0)), code_(ec) {}

__attribute__((noinline)) system_error::system_error(const char* file, int line, int value,
                                                     const error_category& cat, const string& what)
    : runtime_error(file, line, value, what.c_str(), __builtin_return_address(0)), code_(value, cat) {}

system_error::~system_error() = default;

// Throws a copy with its full type, so a handler for system_error matches even when the caller
// holds only a base reference.
void system_error::do_throw() const { throw system_error(*this); }

// Only the type is recorded; the error code is not, so a restored object has the default one.
void system_error::store_type(impl::text_sink& out_stream) const { impl::write_type_record(out_stream, 31); }

auto_ptr<exception> system_error::creator(impl::byte_source& inp_stream, allocator& alloc) {
    // The file and line are fixed texts reported when the marker is wrong.
    impl::read_type_marker(inp_stream, "ubx/base/impl/system_error", 11);
    return impl::create_empty<system_error>(alloc);
}

system_error::type_registrator::type_registrator() {
    static bool registered = false;
    if (!registered) {
        // Done once, however many registrators are constructed.
        register_exception_type(31, &system_error::creator);
        registered = true;
    }
}

system_error::type_registrator system_error::registrator_;

} // namespace ubxc
