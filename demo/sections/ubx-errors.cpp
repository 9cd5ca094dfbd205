// Demo: the foundation library's errors: registered error codes, exceptions
// with named message arguments, chains of causes, and what an exception
// still says when memory runs out.
#include <cstdio>
#include <string>

#include "DemoSection.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

class PrintSink : public ubxc::impl::text_sink {
protected:
    // Success means that all n bytes were taken. The length is explicit, so s needs no terminator.
    bool write_(const char* s, size_t n) override { return std::fwrite(s, 1, n, stdout) == n; }
};

// An allocator with nothing left to give.
class EmptyAllocator : public ubxc::allocator {
public:
    // Reference counting is switched off here because the object lives on the stack of run and
    // must not be freed through its count.
    void release() override {}
    void addReference() override {}
    const ubxc::allocator_statistics& getStatistics() const override { return stats_; }
    // Returning null is how the no-throw functions report failure, and this one does so for any
    // size. No block is ever handed out, so deallocateImpl has nothing to do.
    void* allocateNoThrowImpl(size_t, const void*) override { return nullptr; }
    void* allocateAlignedNoThrowImpl(size_t, size_t, const void*) override { return nullptr; }
    void deallocateImpl(void*, const void*) override {}
    void addBadAllocInfo(ubxc::exception&, size_t, size_t) override {}

private:
    ubxc::allocator_statistics stats_;
};

// An address with all bits set, which cannot be mistaken for null or for a real stack position.
// The exceptions built directly in run take it in place of a stack address.
const void* const kNoStack = reinterpret_cast<const void*>(~uintptr_t(0));

void run() {
    PrintSink out;
    std::printf("error 1000003 is registered as: %s\n", ubx__ERR_UBX_OUTOFRANGE().text());

    try {
        ubxc::throwOutOfRange("demo/ubx-errors.cpp", 40, 7, 0, 5);
    } catch (const ubxc::exception& e) {
        std::printf("thrown and caught, short form:\n");
        e.print_short(out, true);
    }

    // $FILE$ in the message is filled by the argument of the same name. errno has no placeholder,
    // so it is one of the arguments appended to the text.
    ubxc::runtime_error outer("demo/ubx-errors.cpp", 46, 1000013, "Could not read $FILE$", kNoStack);
    outer << ubxc::msgarg_text("FILE", "keldortrace-4711.prt") << ubxc::message_argument<int>("errno", 13);
    ubxc::exception cause("demo/ubx-errors.cpp", 48, ubx__ERR_UBX_BAD_DATA(), kNoStack);
    // The argument is added before the cause is attached to outer, so the cause is complete when
    // it joins the chain.
    cause << ubxc::message_argument<int>("BAD_DATA", 255);
    outer << cause;
    std::printf("a chain of two, long form (unused arguments are appended; the demo records no\n"
                "stack trace, which the long form notes under each entry):\n");
    outer.print_default(out, false, false);

    // Declared before the exception that uses it, so it is destroyed after it.
    EmptyAllocator empty;
    ubxc::exception starving(empty, "demo/ubx-errors.cpp", 55, ubx__ERR_UBX_NOMEMORY(), kNoStack);
    // The allocator refuses all requests, so this argument tests that adding one without memory
    // does no harm. The line printed next shows what is left of the message.
    starving << ubxc::msgarg_text("REASON", "dropped");
    std::printf("built without any memory, it still names number, file and line:\n%s\n", starving.what());
    starving.mark_processed();
}

keldor::demo::DemoSectionRegistration reg("Foundation errors and exceptions", &run, 105);

}  // namespace
