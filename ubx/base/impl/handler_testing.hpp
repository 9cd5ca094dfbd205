// Test stand-ins for the host callbacks: they count reports and keep a
// per-thread registration list, as a host's handler would.
#pragma once

#include <atomic>
#include <string>

#include "ubx/base/exception.hpp"
#include "ubx/base/impl/import.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/StringSink.hpp"

namespace ubxc_test {

using keldor::test::StringSink;

using keldor::test::printed;

// While an instance lives, it is installed as all five host callbacks, so reports sent through the
// import functions end up in its counters and fields. The constructor saves the earlier set and
// the destructor puts it back, so nested instances must be destroyed in reverse order of creation.
class RecordingHandlers : public ubxc_extern::unhandled,
                          public ubxc_extern::out_of_memory,
                          public ubxc_extern::forgotten,
                          public ubxc_extern::caught,
                          public ubxc_extern::stacktrace {
public:
    explicit RecordingHandlers(bool keepRegistrations = false, unsigned frames = 0)
        : keep_(keepRegistrations), frames_(frames) {
        previous_ = ubxc_extern::impl::setCallbacksForTesting({this, this, this, this, this});
    }
    // Members are destroyed after this body, so kept is released with the previous callbacks
    // already in place.
    ~RecordingHandlers() override { ubxc_extern::impl::setCallbacksForTesting(previous_); }

    // unhandled
    void unhandled_exception(const ubxc::exception& e) override {
        ++unhandled;
        lastUnhandledNo = e.error_no();
    }
    // True makes import::unhandled_exception return after the report instead of going on to abort,
    // so the test can continue.
    bool is_test_handler() override { return true; }
    void register_exception(const ubxc::exception& e) override {
        // There is one slot per thread: a second registration replaces the first, and
        // unregistering empties it whichever exception is passed.
        if (keep_) head() = &e;
    }
    void unregister_exception(const ubxc::exception&) override {
        if (keep_) head() = nullptr;
    }
    const ubxc::exception* get_registered_exception() override {
        // Without kept registrations the answer is a non-null marker, which must not be
        // dereferenced.
        if (!keep_) return reinterpret_cast<const ubxc::exception*>(1);
        return head();
    }
    [[noreturn]] void abort(const char*, int, const char* message) override {
        // Throwing satisfies noreturn and lets a test catch the abort text; a null message becomes
        // an empty string.
        throw std::string(message ? message : "");
    }
    // stacktrace
    unsigned save_stack_trace(void** frames, unsigned max, const void* code) const override {
        // With frames_ at 3 and max at 2, two entries are written, both holding the given code
        // address.
        unsigned n = frames_ < max ? frames_ : max;
        for (unsigned i = 0; i < n; ++i) frames[i] = const_cast<void*>(code);
        return n;
    }
    void* save_stack_trace_debug(const void*) override { return nullptr; }
    bool is_handle_debug_active() override { return false; }
    void print_stack_trace(ubxc::impl::text_sink* out, void**, unsigned count) override {
        out->text("  <");
        out->unsigned_number(count);
        out->text(" frames>\n");
    }
    void print_stack_trace(ubxc::impl::text_sink*, void*) override {}
    // out_of_memory, forgotten, caught
    void out_of_memory_exception(const ubxc::exception&) override { ++outOfMemory; }
    void forgotten_exception(const ubxc::exception& e) override {
        ++forgotten;
        forgottenText = printed(e);
        // The copy lives until the next kept report or the end of the handler.
        if (keepForgotten) kept = e;
    }
    void caught_exception(const ubxc::exception&) override { ++caught; }

    std::atomic<int> unhandled{0};
    int lastUnhandledNo = 0;
    std::atomic<int> outOfMemory{0};
    std::atomic<int> forgotten{0};
    std::string forgottenText;
    // When set, the forgotten report keeps a copy of the exception.
    bool keepForgotten = false;
    ubxc::exception kept;
    std::atomic<int> caught{0};

private:
    // The slot is static, so all instances used on a thread share it, and a registration left
    // behind is visible to the next one.
    static const ubxc::exception*& head() {
        static thread_local const ubxc::exception* h = nullptr;
        return h;
    }
    bool keep_;
    unsigned frames_;
    ubxc_extern::impl::callback_set previous_;
};

} // namespace ubxc_test
