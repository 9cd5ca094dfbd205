// Message arguments: formatting of argument values, storing them on message
// nodes, expanding $NAME$ templates into byte buffers and text sinks, and the
// free-standing message list.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/impl/dtoa.hpp"

namespace ubxc {

namespace {

// The value text begins inside the struct at value_ and may run on behind it, so block sizes and
// value addresses are computed from this offset and not from sizeof.
constexpr size_t param_value_offset = offsetof(msg_parameter, value_);

// A text sink over a fixed buffer that drops what does not fit.
class fixed_sink final : public impl::text_sink {
public:
    fixed_sink(char* buf, size_t cap) : buf_(buf), cap_(cap), len_(0) {}
    size_t length() const { return len_; }

protected:
    // Reports success even when text is dropped, so the printing code runs on to its end instead
    // of seeing an error. With a cap of 5 and 3 characters stored, a write of 4 copies 2. No
    // terminator is written; the owner of the buffer adds it at length().
    bool write_(const char* s, size_t n) override {
        size_t room = cap_ - len_;
        size_t k = n < room ? n : room;
        std::memcpy(buf_ + len_, s, k);
        len_ += k;
        return true;
    }

private:
    char* buf_;
    size_t cap_;
    size_t len_;
};

// Compares by length first, so name needs no terminator. Placeholder names rely on this, since
// they point into the middle of a template.
bool same_name(const msg_parameter* p, const char* name, size_t len) {
    return p->name_len_ == len && std::memcmp(p->name_, name, len) == 0;
}

} // namespace

// ---- message nodes ----------------------------------------------------------------

void message_node::init(const char* text, uint32_t len) {
    // The text is stored directly behind the node, so the caller must have allocated len + 1
    // further bytes there. The node starts without parameters.
    prm_first_ = nullptr;
    prm_last_ = nullptr;
    length_ = len;
    char* t = reinterpret_cast<char*>(this + 1);
    if (len) std::memcpy(t, text, len);
    t[len] = '\0';
}

// Appends a parameter, keeping the order in which arguments were added. Header and value share one
// block and the value is copied, but of the name just the pointer is kept, so the name must
// outlive the parameter. A null value is stored as an empty one. When memory runs out, false is
// returned and the list is unchanged.
bool message_node::new_param(allocator& a, const char* name, const char* value, bool force) {
    size_t vlen = value ? std::strlen(value) : 0;
    // A block has room for at least seven characters and the terminator: a value of 3 characters
    // still gets 8 bytes, one of 20 gets 21.
    size_t room = vlen < 7 ? 7 : vlen;
    void* raw = a.allocateNoThrow(param_value_offset + room + 1);
    if (!raw) return false;
    auto* p = static_cast<msg_parameter*>(raw);
    p->p_next_ = nullptr;
    p->name_ = name;
    p->name_len_ = static_cast<uint32_t>(std::strlen(name));
    p->val_size_ = static_cast<uint32_t>(vlen);
    p->force_ = force;
    char* v = static_cast<char*>(raw) + param_value_offset;
    if (vlen) std::memcpy(v, value, vlen);
    v[vlen] = '\0';
    if (prm_last_)
        prm_last_->p_next_ = p;
    else
        prm_first_ = p;
    prm_last_ = p;
    return true;
}

// Returns the value of the first parameter with that name, whether or not it is a replacing one,
// or null if there is none. The pointer leads into the parameter's block and is valid until
// free_params releases it.
const char* message_node::get_param_value_by_name(const char* name) const {
    size_t len = std::strlen(name);
    for (const msg_parameter* p = prm_first_; p; p = p->p_next_)
        if (same_name(p, name, len)) return reinterpret_cast<const char*>(p) + param_value_offset;
    return nullptr;
}

void message_node::free_params(allocator& a) {
    msg_parameter* p = prm_first_;
    while (p) {
        // The link is read before its block is released. Names are not released, since the
        // parameter does not own them.
        msg_parameter* next = p->p_next_;
        a.deallocate(p);
        p = next;
    }
    prm_first_ = prm_last_ = nullptr;
}

// Parameters up to and including used are spent; those behind it are still free. Each placeholder
// moves its parameter right behind used, so the list ends up in the order of the template and a
// second expansion finds everything in place. For "$B$ $A$" with A=1, B=2 the list becomes B, A
// and the text "2 1". What is left free afterwards goes out as the remainder.
void message_node::expand(msg_parameter::out_ifc& out) {
    const char* t = text();
    const uint32_t n = length_;
    msg_parameter* used = nullptr;
    auto cursor = [&] { return used ? used->p_next_ : prm_first_; };
    // Unlinks p (whose predecessor is prev, null for the head).
    auto unlink = [&](msg_parameter* prev, msg_parameter* p) {
        if (prev)
            prev->p_next_ = p->p_next_;
        else
            prm_first_ = p->p_next_;
        // The tail has to step back when the last parameter is taken out, or a later new_param
        // would append behind a node that has moved.
        if (prm_last_ == p) prm_last_ = prev;
    };
    // Links p directly after `after` (null: at the front).
    auto link_after = [&](msg_parameter* after, msg_parameter* p) {
        if (after) {
            p->p_next_ = after->p_next_;
            after->p_next_ = p;
        } else {
            p->p_next_ = prm_first_;
            prm_first_ = p;
        }
        if (!p->p_next_) prm_last_ = p;
    };

    // Set by a backslash and valid for the next character only: "\$5" writes "$5", two backslashes
    // write one, and a backslash at the very end writes nothing.
    bool escaped = false;
    bool ok = true;
    uint32_t i = 0;
    while (ok && i < n) {
        char c = t[i];
        if (c == '\\' && !escaped) {
            escaped = true;
            ++i;
            continue;
        }
        if (c != '$' || escaped) {
            ok = out.write(&c, 1);
            escaped = false;
            ++i;
            continue;
        }
        // A placeholder: the name runs to the next dollar sign.
        const char* close = static_cast<const char*>(std::memchr(t + i + 1, '$', n - i - 1));
        // A dollar sign without a partner, or an empty name as in "a$$b", ends the template text.
        // Whatever follows it is not written, but the remainder still is.
        if (!close || close == t + i + 1) break;
        uint32_t j = static_cast<uint32_t>(close - t);
        const char* name = t + i + 1;
        size_t name_len = j - i - 1;

        msg_parameter* prev = used;
        msg_parameter* p = cursor();
        // The search begins behind the spent parameters, so each argument serves one placeholder.
        // With a single A, the second $A$ finds nothing and is written out with both its dollar
        // signs.
        while (p && !same_name(p, name, name_len)) {
            prev = p;
            p = p->p_next_;
        }
        if (!p) {
            ok = out.write(t + i, j - i + 1);
            i = j + 1;
            continue;
        }
        if (p != cursor()) {
            unlink(prev, p);
            link_after(used, p);
        }
        msg_parameter* chosen = p;
        // A later parameter of the same name with force_ set replaces this one. It is linked
        // directly behind p, and since used then points to it, p counts as spent and does not show
        // up in the remainder. With A=1, A=2 and a forced A=3, "$A$" gives "3" and the order 1, 3,
        // 2, which leaves just A=2 free.
        if (!p->force_) {
            msg_parameter* qprev = p;
            msg_parameter* q = p->p_next_;
            while (q && !(q->force_ && same_name(q, name, name_len))) {
                qprev = q;
                q = q->p_next_;
            }
            if (q) {
                if (qprev != p) {
                    unlink(qprev, q);
                    link_after(p, q);
                }
                chosen = q;
            }
        }
        ok = out.write(reinterpret_cast<const char*>(chosen) + param_value_offset, chosen->val_size_);
        used = chosen;
        i = j + 1;
    }
    for (msg_parameter* r = cursor(); r; r = r->p_next_)
        if (!out.remainder(r->name_, r->name_len_, reinterpret_cast<const char*>(r) + param_value_offset,
                           r->val_size_))
            break;
}

size_t message_node::expand(char* buffer, size_t size) {
    msg_byte_stream out(buffer, size);
    expand(out);
    return out.finish();
}

// ---- sinks --------------------------------------------------------------------------

bool msg_byte_stream::write(const char* s, size_t n) {
    // A piece goes in whole or not at all. Text may fill the buffer to its last byte, since finish
    // makes room for the terminator.
    if (n > static_cast<size_t>(buf_lim_ - buf_ptr_)) return false;
    std::memcpy(buf_ptr_, s, n);
    buf_ptr_ += n;
    return true;
}

bool msg_byte_stream::remainder(const char* name, unsigned name_len, const char* value, unsigned value_len) {
    // The chain stops at the first piece that does not fit, and the pieces already written stay.
    if (name_len) return write("; $", 3) && write(name, name_len) && write("$=", 2) && write(value, value_len);
    return write(". ", 2) && write(value, value_len);
}

size_t msg_byte_stream::finish() {
    // A buffer of size 0 has no room even for the terminator and is left untouched. A full buffer
    // gives up its last character: 10 bytes filled with text return a length of 9.
    if (buffer_ == buf_lim_) return 0;
    if (buf_ptr_ == buf_lim_) --buf_ptr_;
    *buf_ptr_ = '\0';
    return static_cast<size_t>(buf_ptr_ - buffer_);
}

bool msg_write_stream::write(const char* s, size_t n) {
    if (!postr_->good()) return false;
    return postr_->write(s, n);
}

bool msg_write_stream::remainder(const char* name, unsigned name_len, const char* value, unsigned value_len) {
    // Decided on the whole value before trailing blanks and line ends are cut, so "x\n" is set on
    // lines of its own although just "x" is written.
    bool multi = std::memchr(value, '\n', value_len) != nullptr;
    unsigned len = value_len;
    while (len && (value[len - 1] == ' ' || value[len - 1] == '\r' || value[len - 1] == '\n')) --len;
    bool ok;
    if (name_len) {
        if (multi)
            ok = write("\n$", 2);
        else if (multiline_remainder_)
            ok = write("$", 1);
        else
            ok = write("; $", 3);
        ok = ok && write(name, name_len) && write("$=", 2);
    } else {
        ok = true;
    }
    if (multi) {
        ok = ok && write("\n", 1) && write(value, len) && write("\n", 1);
    } else {
        if (!name_len) ok = ok && write(". ", 2);
        ok = ok && write(value, len);
    }
    // Kept for the next call, which chooses its separator by it.
    multiline_remainder_ = multi;
    return ok;
}

void exception_node::expand_(msg_parameter::out_ifc& out) const {
    // An owned message has placeholders and parameters to expand; otherwise the plain text goes
    // out as it stands, dollar signs and backslashes included. The const is cast away because
    // expansion relinks the parameters, although it neither adds nor removes one.
    if (msg_owner_)
        const_cast<message_node&>(msg_).expand(out);
    else if (p_msg_)
        out.write(p_msg_, std::strlen(p_msg_));
}

size_t exception_node::expand(char* buffer, size_t size) const {
    msg_byte_stream out(buffer, size);
    expand_(out);
    return out.finish();
}

void exception_node::expand(impl::text_sink& sink) const {
    msg_write_stream out(sink);
    expand_(out);
}

// ---- argument formatting ------------------------------------------------------------

namespace impl {

const char* format_arg(char* buf, size_t size, bool v, bool hex) {
    std::snprintf(buf, size, "%s", hex ? (v ? "1" : "0") : (v ? "true" : "false"));
    return buf;
}

const char* format_arg(char* buf, size_t size, char v, bool hex) {
    if (hex) {
        // The step through unsigned char avoids sign extension: the byte 0xff prints as "0xff" and
        // not as "0xffffffff".
        std::snprintf(buf, size, "0x%x", static_cast<unsigned>(static_cast<unsigned char>(v)));
    } else {
        buf[0] = v;
        buf[1] = '\0';
    }
    return buf;
}

const char* format_arg(char* buf, size_t size, unsigned char v, bool hex) {
    // Handled as a character, so the value 65 prints as "A" unless hex is asked for.
    return format_arg(buf, size, static_cast<char>(v), hex);
}

const char* format_arg(char* buf, size_t size, int v, bool hex) {
    if (hex)
        std::snprintf(buf, size, "0x%x", static_cast<unsigned>(v));
    else
        std::snprintf(buf, size, "%d", v);
    return buf;
}

const char* format_arg(char* buf, size_t size, unsigned int v, bool hex) {
    std::snprintf(buf, size, hex ? "0x%x" : "%u", v);
    return buf;
}

const char* format_arg(char* buf, size_t size, long v, bool hex) {
    if (hex)
        std::snprintf(buf, size, "0x%lx", static_cast<unsigned long>(v));
    else
        std::snprintf(buf, size, "%ld", v);
    return buf;
}

const char* format_arg(char* buf, size_t size, unsigned long v, bool hex) {
    std::snprintf(buf, size, hex ? "0x%lx" : "%lu", v);
    return buf;
}

const char* format_arg(char* buf, size_t size, double v, bool) {
    // The library's own conversion, 12 significant digits in 66 bytes.
    if (!ubxc::dtoa(v, 12, buf, size < 66 ? size : 66)) std::snprintf(buf, size, "NaN");
    return buf;
}

const char* format_arg(char* buf, size_t size, const char* v, bool hex) {
    // Null is passed on as null, and plain text is returned as it is without touching buf, so that
    // result lives only as long as v itself.
    if (!v) return nullptr;
    if (!hex) return v;
    static const char digits[] = "0123456789ABCDEF";
    size_t n = std::strlen(v);
    if (n > 341) n = 341;
    // Each byte takes two digits and a blank, and the last blank gives way to the terminator. A
    // buffer of 10 therefore holds (10 - 1) / 3 = 3 bytes, and 341 bytes become 1022 characters.
    if (n * 3 + 1 > size) n = (size - 1) / 3;
    char* o = buf;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        *o++ = digits[c >> 4];
        *o++ = digits[c & 15];
        *o++ = ' ';
    }
    // Empty text has written no blank, so there is nothing to step back over.
    if (o != buf) --o;
    *o = '\0';
    return buf;
}

const char* format_arg(char* buf, size_t size, const void* v, bool) {
    std::snprintf(buf, size, "0x%016lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(v)));
    return buf;
}

const char* format_arg(char* buf, size_t size, const exception& v, bool) {
    // One byte stays reserved for the terminator, so size must be at least 1. Longer text is cut
    // at 2047 characters.
    size_t cap = size - 1 < 2047 ? size - 1 : 2047;
    fixed_sink out(buf, cap);
    v.print(out);
    buf[out.length()] = '\0';
    return buf;
}

} // namespace impl

// ---- message list ----------------------------------------------------------------------

message_list::~message_list() {
    // The parameters hang on the node, so they are released first, and the link is read before the
    // node itself goes.
    node* n = p_node_;
    while (n) {
        node* next = n->p_next_;
        n->msg_.free_params(*p_ma_);
        p_ma_->deallocate(n);
        n = next;
    }
}

void message_list::new_message(const char* text) {
    // Null or empty text adds no message, so parameters that follow go to the message that was
    // newest before.
    if (!text || !*text) return;
    size_t len = std::strlen(text);
    void* raw = p_ma_->allocate(sizeof(node) + len + 1);
    auto* n = ::new (raw) node;
    n->msg_.init(text, static_cast<uint32_t>(len));
    // Linked in at the front and only once complete, so the newest message is the first one and a
    // failed allocation leaves the list as it was.
    n->p_next_ = p_node_;
    p_node_ = n;
}

// Attaches to the newest message, which is the head of the list; without a message it throws. The
// node reports lack of memory by returning false, which becomes bad_alloc here.
void message_list::new_param(const char* name, const char* value, bool force) {
    if (!p_node_) tThrow(null_pointer(__FILE__, __LINE__, "Message is does not exist. Cannot create parameter"));
    if (!name) name = ""; // a parameter without a name is appended as ". value"
    if (!p_node_->msg_.new_param(*p_ma_, name, value, force)) tThrow(bad_alloc(__FILE__, __LINE__, false));
}

} // namespace ubxc
