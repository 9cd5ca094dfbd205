// ubxc::exception: the base of every error the library throws. The object is
// a small copyable handle; its messages, their named arguments and the stack
// live in shared, reference-counted data blocks that copies share and that
// chain when one exception is appended to another as its cause. Building an
// exception never throws: short of memory it degrades and records the loss.
//
// Handles are used by one thread at a time; copies of one exception may live
// on several threads (the block counts change atomically).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ubx/base/error_code.hpp"
#include "ubx/base/text_sink.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/iosfwd.hpp"

namespace ubxc {

class exception;
template <class C, class Tr>
class basic_string;

// A source text pointer; reads its text through the plain C library.
class faultprot_cstring {
public:
    const char* get() const { return str_; }
    void set(const char* s) { str_ = s; }
    bool is_valid() const { return str_ != nullptr; }
    size_t len() const;
    // Copies at most n - 1 characters and a terminator; returns the count copied.
    size_t ncpy(char* to, size_t n) const;
    void print(impl::text_sink& out) const { out.text(str_); }

    const char* str_;
};

// One named argument stored on a message node: header, then the value text.
struct msg_parameter {
    // Sink of a message expansion.
    class out_ifc {
    public:
        virtual ~out_ifc() = default;
        // false: stop the expansion.
        virtual bool write(const char* s, size_t n) = 0;
        virtual bool remainder(const char* name, unsigned name_len, const char* value, unsigned value_len) = 0;
    };

    msg_parameter* p_next_;
    const char* name_; // the caller's text, not copied
    uint32_t name_len_;
    uint32_t val_size_;
    bool force_;
    char value_[7]; // at least room for a 7-character value; longer ones run on
};

// One message template with its parameters; the template text and its
// terminator follow the node directly in the same allocation.
class message_node {
public:
    // Sets up an empty parameter list over the text that follows the node.
    void init(const char* text, uint32_t len);
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
    uint32_t length() const { return length_; }

    // Stores a parameter at the end of the list; false when out of memory.
    bool new_param(allocator& a, const char* name, const char* value, bool force);
    const char* get_param_value_by_name(const char* name) const;
    // Expands the template (the parameter list is rearranged in place).
    void expand(msg_parameter::out_ifc& out);
    // Expands into buffer (terminated); returns the characters written.
    size_t expand(char* buffer, size_t size);
    void free_params(allocator& a);
    const msg_parameter* first_param() const { return prm_first_; }

private:
    msg_parameter* prm_first_;
    msg_parameter* prm_last_;
    uint32_t length_;
};

// Expansion sink over a caller's buffer; finishing stores a terminator.
class msg_byte_stream : public msg_parameter::out_ifc {
public:
    msg_byte_stream(char* buffer, size_t size) : buffer_(buffer), buf_lim_(buffer + size), buf_ptr_(buffer) {}
    ~msg_byte_stream() override { finish(); }
    bool write(const char* s, size_t n) override;
    bool remainder(const char* name, unsigned name_len, const char* value, unsigned value_len) override;
    // Terminates the text; returns the characters written.
    size_t finish();

private:
    char* buffer_;
    char* buf_lim_;
    char* buf_ptr_;
};

// Expansion sink over a text sink, with the multi-line remainder layout used
// when exceptions are printed.
class msg_write_stream : public msg_parameter::out_ifc {
public:
    explicit msg_write_stream(impl::text_sink& out) : postr_(&out), multiline_remainder_(false) {}
    bool write(const char* s, size_t n) override;
    bool remainder(const char* name, unsigned name_len, const char* value, unsigned value_len) override;

private:
    impl::text_sink* postr_;
    bool multiline_remainder_;
};

// Degradation codes of a node.
enum exception_degradation : int32_t {
    PARAM_FAILED = 1,
    STACK_FAILED = 2,
    MESSAGE_FAILED = 3,
    STACK_SUPPRESS = 4,
    STACK_ERROR = 8
};

// One message of an exception.
struct exception_node {
    exception_node* p_next_;
    faultprot_cstring file_;
    int32_t line_;
    int32_t err_no_;
    int32_t bad_alloc_;
    bool file_owner_;
    bool msg_owner_;
    union {
        const char* p_msg_;
        message_node msg_;
    };

    // Expands the message (a plain text is written whole).
    void expand_(msg_parameter::out_ifc& out) const;
    size_t expand(char* buffer, size_t size) const;
    void expand(impl::text_sink& out) const;
    // The template (or plain text); null when the node holds nothing.
    const char* message() const { return msg_owner_ ? msg_.text() : p_msg_; }
};

// One shared data block: a chain link, the counted pair, the stack and the
// embedded first node, followed by the first message's template.
struct alignas(16) exception_data {
    enum { stack_size = 32 };
    struct pair {
        uint64_t pointer_; // predecessor link: 0 not linked, 1 being linked
        uint64_t counter_; // handles whose head block this is
    };

    std::atomic<exception_data*> p_next_;
    allocator* p_ma_;
    pair pc_;
    int32_t err_no_;
    uint32_t buff_sz_;
    std::atomic<uint32_t> flags_; // flag_done, flag_stack and the offset, below
    void* p_buff_;
    exception_node node_;

    // The bits of flags_: the exception was handled; p_buff_ holds saved
    // return addresses (an imported block keeps the stack as text there);
    // and the distance of the block from the start of its allocation.
    static constexpr uint32_t flag_done = 1u;
    static constexpr uint32_t flag_stack = 2u;
    static constexpr unsigned offset_shift = 2;
    static constexpr uint32_t offset_mask = 0x3Fu;

    bool done() const { return flags_.load(std::memory_order_relaxed) & flag_done; }
    void set_done() { flags_.fetch_or(flag_done, std::memory_order_relaxed); }
    void clear_done() { flags_.fetch_and(~flag_done, std::memory_order_relaxed); }
    bool stack() const { return flags_.load(std::memory_order_relaxed) & flag_stack; }
    unsigned offset() const { return (flags_.load(std::memory_order_relaxed) >> offset_shift) & offset_mask; }
    exception_node* last_node();

    // The pair, read and changed as one unit under a hash lock word.
    pair read_pair() const;
    void increment();
    bool decrement();     // true when the count reached 0 and the block is not linked
    bool lock_chain();    // link 0 -> 1
    bool update_pred(exception_data* pred);
    bool unlink_pred();   // link -> 0; true when the count is 0
    void reset_pair_unlinked_single();
};

constexpr uint64_t PREV_LINK_LOCK = 1;

// Iterates the nodes of one block.
class message_iterator {
public:
    explicit message_iterator(const exception_node* p = nullptr) : p_node_(p) {}
    const exception_node& operator*() const { return *p_node_; }
    const exception_node* operator->() const { return p_node_; }
    message_iterator& operator++() {
        p_node_ = p_node_->p_next_;
        return *this;
    }
    bool operator==(const message_iterator& o) const { return p_node_ == o.p_node_; }
    bool operator!=(const message_iterator& o) const { return p_node_ != o.p_node_; }

private:
    const exception_node* p_node_;
};

// A message to append to an exception.
class error_message {
public:
    error_message(const char* file, int line, int err_no, const char* format);
    error_message(const char* file, int line, const error_code& code);
    const char* file_;
    int line_;
    int err_no_;
    const char* format_;
};

// A named value attached to an exception with operator<<; turned into text at once.
template <class T>
struct message_arg_base {
    message_arg_base(const char* name, T value, bool hex, bool force)
        : name_(name), value_(value), hex_(hex), force_(force) {}
    const char* name_;
    const T value_;
    bool hex_;
    bool force_;
};

template <class T>
struct message_argument : message_arg_base<T> {
    message_argument(const char* name, T value, bool hex = false) : message_arg_base<T>(name, value, hex, false) {}
};

// Overrides earlier arguments of the same name.
template <class T>
struct message_replace : message_arg_base<T> {
    message_replace(const char* name, T value, bool hex = false) : message_arg_base<T>(name, value, hex, true) {}
};

using msgarg_text = message_argument<const char*>;
using msgrpl_text = message_replace<const char*>;
using msgarg_ptr = message_argument<const void*>;
using msgrpl_ptr = message_replace<const void*>;
using msgarg_size = message_argument<unsigned long>;

using exception_print_function = void (*)(const exception&, impl::text_sink&);
using exception_creator = auto_ptr<exception> (*)(impl::byte_source&, allocator&);

class exception {
public:
    exception(const char* file, int line, const error_code& code);
    exception(const char* file, int line, const error_code& code, const void* caller);
    exception(allocator& a, const char* file, int line, const error_code& code, const void* caller);
    exception(const char* file, int line, int err_no, const char* msg, const void* caller);
    // A handle on an existing block (null: the empty exception).
    explicit exception(exception_data volatile* d);
    // The empty exception: no block, line -1, number -2, "UNDEFINED FILE NAME".
    exception();
    exception(const exception& other);
    exception& operator=(const exception& other);
    virtual ~exception();

    // The raw template of the first message (or the fallback text).
    virtual const char* what() const;
    // The short form of the whole chain as a string on a (include
    // "ubx/string.hpp" to use it).
    basic_string<char, char_traits<char>> what(allocator& a, bool suppress_stack) const;
    // Registers this object and throws a copy of its own dynamic type.
    virtual void do_throw() const;
    // Writes the type record of the serialised form.
    virtual void store_type(impl::text_sink& out) const;

    static allocator& default_allocator();

    void swap_(exception& other);
    exception& copy(auto_object<exception>& holder) const;
    bool operator==(const exception& o) const { return p_fst_ && p_fst_ == o.p_fst_; }
    bool operator!=(const exception& o) const { return !(*this == o); }

    int error_no() const;
    int line() const;
    const char* file() const;
    bool is_identified_by(const error_code& code) const { return error_no() == code.error_no(); }
    unsigned stack_trace(void*** out) const;

    message_iterator begin() const;
    message_iterator end() const { return message_iterator(); }
    void mark_processed() const;
    bool is_processed() const;
    exception get_next() const;

    void append_message(const char* file, int line, int err_no, const char* msg, const void* caller = nullptr);
    void append_exp(const exception& other);
    void define_argument(const char* name, const char* value, bool force);
    const char* get_msgarg_by_name(const char* name) const;

    // Registration of the exception in flight on the current thread.
    void register_on_thread() const;
    bool register_on_thread_() const;
    void unregister_on_thread() const;
    void* unregister_on_thread_() const;
    static const exception* get_first_registered();
    const exception* get_next_registered() const;
    // Reports a caught exception to the host and marks it processed.
    void dump() const;

    // Printing: the long form with all stacks (or the installed print function).
    void print(impl::text_sink& out) const;
    void print_default(impl::text_sink& out, bool suppress_stack, bool suppress_nested_stack) const;
    // The short form: one line per message, stacks unless suppressed.
    void print_short(impl::text_sink& out, bool suppress_stack) const;
    void print_stack(impl::text_sink& out) const;
    // The same to an output stream, whose exceptions are off meanwhile and
    // whose settings are restored after (ubx/base/stream_output.hpp).
    template <class Traits>
    void print(basic_ostream<char, Traits>& os) const;
    template <class Traits>
    void print_default(basic_ostream<char, Traits>& os, bool suppress_stack, bool suppress_nested_stack) const;
    template <class Traits>
    void print_stack(basic_ostream<char, Traits>& os) const;
    void set_print_function(exception_print_function f) { f_print_ = f; }

    // Serialisation.
    void serialize(impl::text_sink& out, bool suppress_stack) const;
    void deflate(impl::text_sink& out, bool suppress_stack) const;
    void inflate(impl::byte_source& in);
    static auto_ptr<exception> deserialize(impl::byte_source& in, allocator& a);
    static auto_ptr<exception> default_creator(impl::byte_source& in, allocator& a);
    static void write_int(impl::text_sink& out, uint32_t v);
    // Reads one word; a short read raises the deserialisation error.
    static uint32_t read_int(impl::byte_source& in);

    const exception_data* data() const { return p_fst_; }
    const exception_node* last_node() const { return p_lst_; }

protected:
    void init_(allocator& a, const char* file, int line, int err_no, const char* msg, const void* caller);
    void init_empty_();
    void release_();
    void write_stamp_(impl::text_sink& out, bool long_form, bool suppress_stack, bool suppress_nested_stack) const;

    exception_data* p_fst_;
    mutable const exception* p_next_reg_;
    exception_node* p_lst_;
    faultprot_cstring file_;
    int32_t line_;
    int32_t err_no_;
    exception_print_function f_print_;
};

inline exception& operator<<(exception& e, const error_message& m) {
    e.append_message(m.file_, m.line_, m.err_no_, m.format_);
    return e;
}
inline exception& operator<<(exception& e, const exception& inner) {
    e.append_exp(inner);
    return e;
}

namespace impl {
// Formats an argument value into buf (at least 72 bytes; 1024 for hex text);
// returns the text, or null when nothing is to be attached.
const char* format_arg(char* buf, size_t size, bool v, bool hex);
const char* format_arg(char* buf, size_t size, char v, bool hex);
const char* format_arg(char* buf, size_t size, unsigned char v, bool hex);
const char* format_arg(char* buf, size_t size, int v, bool hex);
const char* format_arg(char* buf, size_t size, unsigned int v, bool hex);
const char* format_arg(char* buf, size_t size, long v, bool hex);
const char* format_arg(char* buf, size_t size, unsigned long v, bool hex);
const char* format_arg(char* buf, size_t size, double v, bool hex);
const char* format_arg(char* buf, size_t size, const char* v, bool hex);
const char* format_arg(char* buf, size_t size, const void* v, bool hex);
const char* format_arg(char* buf, size_t size, const exception& v, bool hex);
inline const char* format_arg(char* buf, size_t size, float v, bool hex) {
    return format_arg(buf, size, static_cast<double>(v), hex);
}
inline const char* format_arg(char* buf, size_t size, char* v, bool hex) {
    return format_arg(buf, size, static_cast<const char*>(v), hex);
}
inline const char* format_arg(char* buf, size_t size, void* v, bool hex) {
    return format_arg(buf, size, static_cast<const void*>(v), hex);
}
constexpr size_t format_buffer_size = 2048;
} // namespace impl

template <class T>
exception& operator<<(exception& e, const message_arg_base<T>& arg) {
    char buf[impl::format_buffer_size];
    const char* text = impl::format_arg(buf, sizeof buf, arg.value_, arg.hex_);
    if (text) e.define_argument(arg.name_, text, arg.force_);
    return e;
}
template <class T>
exception& operator<<(exception& e, const message_argument<T>& arg) {
    return e << static_cast<const message_arg_base<T>&>(arg);
}
template <class T>
exception& operator<<(exception& e, const message_replace<T>& arg) {
    return e << static_cast<const message_arg_base<T>&>(arg);
}

// A free-standing list of messages with parameters, newest first.
class message_list : public non_copyable {
public:
    explicit message_list(allocator& a) : p_ma_(&a), p_node_(nullptr) {}
    ~message_list();
    void new_message(const char* text);
    void new_param(const char* name, const char* value, bool force);
    struct node {
        node* p_next_;
        message_node msg_;
    };
    const node* first() const { return p_node_; }

private:
    allocator* const p_ma_;
    node* p_node_;
};

// Raising: register on the thread, then throw a copy of the dynamic type.
namespace impl {
struct throw_check_base {
    [[noreturn]] static void throw_returned();
};
} // namespace impl

template <class T>
[[noreturn]] void tThrow(const T& e) {
    e.register_on_thread();
    e.do_throw();
    impl::throw_check_base::throw_returned();
}

// True while an exception propagates on this thread.
bool uncaught_exception();
// Hands an exception that escaped to the host's unhandled-exception handler.
void uncaught_exception_check(bool checkAlways);

template <bool Check>
class exception_scope_helper;

// Remembers the thread's exception state on entry of a critical scope.
template <>
class exception_scope_helper<true> {
public:
    exception_scope_helper() { save_state(); }
    void save_state();
    bool is_new_exception_pending() const;
    void check_state() const;

private:
    const void* saved_state_;
};

template <>
class exception_scope_helper<false> {
public:
    void save_state() {}
    bool is_new_exception_pending() const { return false; }
    void check_state() const {}
};

// The creator registry of serialised exception types.
void register_exception_type(unsigned short id, exception_creator creator);
exception_creator exception_by_type(unsigned short id);

} // namespace ubxc
