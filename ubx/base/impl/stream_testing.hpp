// Stand-in stream buffers for the stream tests: a put area of chosen size,
// an overflow that takes, refuses or throws, and counted synchronisation.
#pragma once

#include <stdexcept>
#include <string>

#include "ubx/ostream.hpp"

namespace ubxc::test {

// What overflow or sync does.
enum class Fault { none, refuse, throwUbx, throwStd, throwOther };

// A char buffer whose put area holds `room` characters; overflow appends to
// an unbounded tail until `accept` more characters were taken, then refuses
// (or throws, by `fault`). The text is put area plus tail.
template <class Char = char>
class ScriptedBuf : public basic_streambuf<Char, char_traits<Char>> {
    using base = basic_streambuf<Char, char_traits<Char>>;

public:
    using int_type = typename base::int_type;

    explicit ScriptedBuf(size_t room = 64, long accept = -1) : area_(room, Char()), accept_(accept) {
        this->setp(area_.data(), area_.data() + room);
    }

    std::basic_string<Char> text() const {
        return std::basic_string<Char>(this->pbase(), this->pptr()) + tail_;
    }
    // Get area over the given text (copied).
    void setInput(const std::basic_string<Char>& s) {
        input_ = s;
        this->setg(input_.data(), input_.data(), input_.data() + input_.size());
    }

    Fault overflowFault = Fault::refuse;
    Fault syncFault = Fault::none;
    Fault underflowFault = Fault::none;
    int syncCalls = 0;
    int overflowCalls = 0;

protected:
    int_type overflow(int_type c) override {
        ++overflowCalls;
        if (accept_ != 0) {
            if (accept_ > 0) --accept_;
            tail_.push_back(static_cast<Char>(c));
            return c;
        }
        raise(overflowFault);
        return char_traits<Char>::eof();
    }
    int sync() override {
        ++syncCalls;
        raise(syncFault);
        return syncFault == Fault::refuse ? -1 : 0;
    }
    int_type underflow() override {
        raise(underflowFault);
        return char_traits<Char>::eof();
    }

private:
    static void raise(Fault f) {
        switch (f) {
        case Fault::throwUbx:
            tThrow(runtime_error(__FILE__, __LINE__, "scripted failure"));
        case Fault::throwStd:
            throw std::runtime_error("scripted failure");
        case Fault::throwOther:
            throw 42;
        default:
            break;
        }
    }

    std::basic_string<Char> area_;
    std::basic_string<Char> tail_;
    std::basic_string<Char> input_;
    long accept_;
};

} // namespace ubxc::test
