// Exception serialisation: the byte format of an exception with its whole
// chain, reading it back as the registered type, and the type registry.
//
// Every length read from the input is trusted only as far as the input
// actually delivers bytes: texts are read in growing chunks, so a forged
// length cannot make the reader allocate more than about twice what arrived.
#include <cstring>

#include "ubx/base/exception.hpp"
#include "ubx/base/impl/exception_block.hpp"
#include "ubx/base/impl/import.hpp"
#include "ubx/base/stdexcept.hpp"

namespace ubxc {

namespace {

// The high half marks a type record and the low half carries the type id, so id 5 is written as
// 0xFACE0005 and a plain exception as id 0.
constexpr uint32_t type_record_base = 0xFACE0000u;
constexpr uint32_t type_record_marker = 0xFACADE01u;
// Stands in place of the first node marker when the exception has no data block. That form is not
// closed by end_marker.
constexpr uint32_t no_data_marker = 0xDEFACED2u;
// Precedes each node. After a node's message it announces another node of the same block; after a
// stack record it opens the next block of the chain.
constexpr uint32_t node_marker = 0xADDDEED2u;
constexpr uint32_t end_marker = 0xADDEDCABu;
// Passed where a source line is expected, so that the error names the failed check by a fixed
// number instead of the position of this helper.
constexpr int check_short_data = 1600;

// Indexed by type id, 0 to 65534; null means not registered. Static storage is zeroed before any
// constructor runs, so types can register during static initialisation.
exception_creator g_creators[65535];

[[noreturn]] void throw_bad_pattern(int check, uint32_t found, uint32_t expected) {
    runtime_error e(__FILE__, check, ubx__ERR_UBX_RUNTIME());
    // The message added next uses the same error number but has its own placeholders, which the
    // two arguments then fill with the found and the expected word.
    e << error_message(__FILE__, check, ubx__ERR_UBX_RUNTIME().error_no(),
                       "Exception deserialization. Bad data pattern: $CURRENT$, expected: $EXPECT$");
    e << message_argument<unsigned int>("CURRENT", found) << message_argument<unsigned int>("EXPECT", expected);
    tThrow(e);
}

[[noreturn]] void throw_short_data() {
    runtime_error e(__FILE__, check_short_data, ubx__ERR_UBX_RUNTIME());
    e << error_message(__FILE__, check_short_data, ubx__ERR_UBX_RUNTIME().error_no(),
                       "Exception deserialization. Unexpected end of data");
    tThrow(e);
}

// A growing text in memory from one allocator.
class buffer_sink final : public impl::text_sink {
public:
    explicit buffer_sink(allocator& a) : a_(a), buf_(nullptr), len_(0), cap_(0) {}
    ~buffer_sink() override { a_.deallocate(buf_); }
    // The bytes are not terminated, and the pointer is null until something has been written; use
    // it together with length().
    const char* data() const { return buf_; }
    size_t length() const { return len_; }

protected:
    bool write_(const char* s, size_t n) override {
        if (len_ + n > cap_) {
            // Capacity starts at 256 and doubles until the new bytes fit: with 200 bytes held in
            // 256 and 400 more coming, it goes from 512 to 1024.
            size_t cap = cap_ ? cap_ * 2 : 256;
            while (cap < len_ + n) cap *= 2;
            // The new buffer is obtained before the old one is released, so if the allocation
            // throws, buf_ is still valid and the destructor frees it.
            char* nb = static_cast<char*>(a_.allocate(cap));
            if (len_) std::memcpy(nb, buf_, len_);
            a_.deallocate(buf_);
            buf_ = nb;
            cap_ = cap;
        }
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        return true;
    }

private:
    allocator& a_;
    char* buf_;
    size_t len_;
    size_t cap_;
};

void write_text(impl::text_sink& out, const char* s, size_t n) {
    // The length goes first and no terminator is written, so a text may contain zero bytes;
    // read_text relies on this order.
    exception::write_int(out, static_cast<uint32_t>(n));
    out.write(s, n);
}

// Reads a text of len bytes into an owned, terminated block of a (null for
// an empty text). Fails on a short read.
char* read_text(impl::byte_source& in, uint32_t len, allocator& a) {
    if (len == 0) return nullptr;
    // A text of 10000 bytes is read with capacities 4096, 8192 and 10000, growing only after the
    // previous chunk has really arrived. Each allocation has one byte more for the terminator.
    size_t cap = len < 4096 ? len : 4096;
    char* buf = static_cast<char*>(a.allocate(cap + 1));
    size_t got = 0;
    while (got < len) {
        if (got == cap) {
            size_t ncap = cap * 2 < len ? cap * 2 : len;
            char* nb;
            try {
                nb = static_cast<char*>(a.allocate(ncap + 1));
            } catch (...) {
                a.deallocate(buf);
                throw;
            }
            std::memcpy(nb, buf, got);
            a.deallocate(buf);
            buf = nb;
            cap = ncap;
        }
        // A source may deliver fewer bytes than asked for; only 0 counts as the end of the data.
        size_t r = in.read(buf + got, cap - got);
        if (r == 0) {
            a.deallocate(buf);
            throw_short_data();
        }
        got += r;
    }
    // cap never exceeds len, so on leaving the loop got, cap and len are equal and this is the
    // spare byte.
    buf[len] = '\0';
    return buf;
}

// Owns a text until it is handed to an exception node.
struct owned_text {
    owned_text(allocator& a, char* p) : a_(a), p_(p) {}
    ~owned_text() { a_.deallocate(p_); }
    // Clears p_ so that the destructor no longer frees the text; from here on the receiver must
    // own it.
    char* release() {
        char* p = p_;
        p_ = nullptr;
        return p;
    }
    allocator& a_;
    char* p_;
};

// An imported node: its message is plain text stored after it (no
// placeholders are expanded again when it is printed).
void init_imported_node(exception_node& n, int err_no, int bad_alloc, int line, char* file, const char* msg,
                        size_t m) {
    // The node takes over file and frees it later, but msg is only copied. The memory directly
    // behind the node must have room for m + 1 bytes, which is why callers size the block or node
    // with the same m. For a block this needs node_ to be the last member of exception_data.
    n.p_next_ = nullptr;
    n.file_.set(file);
    n.file_owner_ = file != nullptr;
    n.line_ = line;
    n.err_no_ = err_no;
    n.bad_alloc_ = bad_alloc;
    // The text lies inside the node's own allocation, so it must not be freed separately.
    n.msg_owner_ = false;
    char* text = reinterpret_cast<char*>(&n + 1);
    // An empty message arrives as a null pointer with m equal to 0, which must not reach memcpy.
    if (m) std::memcpy(text, msg, m);
    text[m] = '\0';
    n.p_msg_ = text;
}

exception_data* new_imported_block(allocator& a, size_t room) {
    // Created without the stack flag, because an imported stack is printed text and not a list of
    // return addresses.
    return impl::place_exception_block(a.allocate(impl::exception_block_size(room)), a, 0, false);
}

} // namespace

void exception::write_int(impl::text_sink& out, uint32_t v) {
    // The most significant byte goes first on any machine: 0xFACE0005 is written as FA CE 00 05.
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    out.write(b, 4);
}

uint32_t exception::read_int(impl::byte_source& in) {
    // Unsigned bytes keep a value above 0x7F from being sign-extended when the word is put
    // together.
    unsigned char b[4] = {0, 0, 0, 0};
    size_t got = 0;
    while (got < 4) {
        size_t r = in.read(reinterpret_cast<char*>(b) + got, 4 - got);
        if (r == 0) throw_short_data();
        got += r;
    }
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

void exception::store_type(impl::text_sink& out) const {
    write_int(out, type_record_base);
    write_int(out, type_record_marker);
}

void exception::serialize(impl::text_sink& out, bool suppress_stack) const {
    // The type record has to come first, since deserialize() needs it to create the object before
    // inflate() can fill it.
    store_type(out);
    deflate(out, suppress_stack);
}

void exception::deflate(impl::text_sink& out, bool suppress_stack) const {
    // A separate handle walks the chain, so this exception keeps pointing at its first block.
    exception h(static_cast<exception_data*>(p_fst_));
    if (!h.p_fst_) {
        write_int(out, no_data_marker);
        write_int(out, static_cast<uint32_t>(err_no_));
        write_int(out, static_cast<uint32_t>(line_));
        write_text(out, file_.get(), file_.len());
        return;
    }
    allocator& a = default_allocator();
    while (h.p_fst_) {
        // Writing an exception out counts as handling it, so each block on the way is marked and
        // will not be reported as forgotten.
        h.mark_processed();
        for (const exception_node* n = &h.p_fst_->node_; n; n = n->p_next_) {
            write_int(out, node_marker);
            write_int(out, static_cast<uint32_t>(n->err_no_));
            write_int(out, static_cast<uint32_t>(n->bad_alloc_));
            write_int(out, static_cast<uint32_t>(n->line_));
            write_text(out, n->file_.get(), n->file_.len());
            // The length is written before the text, so the message is expanded into memory first.
            // The placeholders are filled here because the format does not carry the arguments.
            buffer_sink message(a);
            n->expand(message);
            write_text(out, message.data(), message.length());
        }
        if (suppress_stack) {
            // A zero length is how the reader recognises a missing stack.
            write_int(out, 0);
        } else {
            buffer_sink stack(a);
            h.print_stack(stack);
            write_text(out, stack.data(), stack.length());
        }
        exception next = h.get_next();
        h = next;
    }
    write_int(out, end_marker);
    mark_processed();
}

void exception::inflate(impl::byte_source& in) {
    allocator& a = default_allocator();
    uint32_t t = read_int(in);
    if (t == no_data_marker) {
        err_no_ = static_cast<int32_t>(read_int(in));
        line_ = static_cast<int32_t>(read_int(in));
        // The inner read_int() has to finish before read_text() starts, so the length is taken
        // from the stream ahead of its bytes.
        owned_text file(a, read_text(in, read_int(in), a));
        // Without a file name, the code and line held in the object itself are enough and no block
        // is made. With one, a block is needed whose node owns the text.
        if (!file.p_) return;
        // Static because the node keeps a pointer to it after this function returns; the node's
        // msg_owner_ is false, so it is never freed.
        static const char imported[] = "Bad allocation in exception object (imported)";
        exception_data* d = new_imported_block(a, 0);
        d->err_no_ = err_no_;
        init_imported_node(d->node_, err_no_, 0, line_, file.release(), "", 0);
        d->node_.p_msg_ = imported;
        p_fst_ = d;
        p_lst_ = &d->node_;
        file_ = d->node_.file_;
        return;
    }
    if (t != node_marker) throw_bad_pattern(1591, t, node_marker);

    // Null while the first block is being read; the code below uses that to tell the block
    // belonging to this object from the later ones in the chain.
    exception_data* prev_block = nullptr;
    for (;;) {
        // One block: its nodes, then its stack record.
        exception_data* block = nullptr;
        exception_node* last = nullptr;
        uint32_t w;
        do {
            // The node marker has already been consumed here, either by the check above, by the
            // loop condition or at the end of the previous block.
            int err_no = static_cast<int32_t>(read_int(in));
            int bad = static_cast<int32_t>(read_int(in));
            int line = static_cast<int32_t>(read_int(in));
            // Both texts stay with their guards until the node exists, so a short read or a failed
            // allocation in between frees them.
            owned_text file(a, read_text(in, read_int(in), a));
            uint32_t m = read_int(in);
            owned_text msg(a, read_text(in, m, a));
            if (!block) {
                // The first node is part of the block, so the block is allocated with room for
                // that node's message.
                block = new_imported_block(a, m);
                block->err_no_ = err_no;
                init_imported_node(block->node_, err_no, bad, line, file.release(), msg.p_, m);
                if (!prev_block) {
                    // Attached to the object as soon as it is filled, so that if a later read
                    // throws, destroying the exception also frees what has been read so far.
                    p_fst_ = block;
                    p_lst_ = &block->node_;
                    file_ = block->node_.file_;
                    line_ = line;
                    err_no_ = err_no;
                } else {
                    // Replaces the starting count of one: p_fst_ refers only to the first block,
                    // while this one is reached through its predecessor, whose address is stored
                    // here.
                    block->pc_ = {reinterpret_cast<uintptr_t>(prev_block), 0};
                    // The release order makes the filled block visible to a thread that loads the
                    // link with acquire.
                    prev_block->p_next_.store(block, std::memory_order_release);
                }
                last = &block->node_;
            } else {
                void* raw = a.allocate(impl::exception_node_size(m));
                auto* n = ::new (raw) exception_node;
                init_imported_node(*n, err_no, bad, line, file.release(), msg.p_, m);
                // Linked only after it is complete, so the list never contains a half-filled node.
                last->p_next_ = n;
                last = n;
                // p_lst_ follows the last node of the first block only; nodes of later blocks do
                // not move it.
                if (!prev_block) p_lst_ = n;
            }
            // Either the marker of another node of this block or, with any other value, the length
            // of the stack text that ends the block.
            w = read_int(in);
        } while (w == node_marker);
        if (w != 0) {
            block->p_buff_ = read_text(in, w, a);
            block->buff_sz_ = w;
        }
        w = read_int(in);
        if (w == end_marker) return;
        if (w != node_marker) throw_bad_pattern(1586, w, end_marker);
        prev_block = block;
    }
}

auto_ptr<exception> exception::default_creator(impl::byte_source& in, allocator& a) {
    uint32_t w = read_int(in);
    if (w != type_record_marker) throw_bad_pattern(1606, w, type_record_marker);
    // The object starts empty; deserialize() fills it through inflate().
    return impl::create_empty<exception>(a);
}

auto_ptr<exception> exception::deserialize(impl::byte_source& in, allocator& a) {
    uint32_t t = read_int(in);
    if ((t & type_record_base) != type_record_base) throw_bad_pattern(1625, t, type_record_base);
    // The low 16 bits are the id: 0xFACE0005 looks up slot 5. An id without a creator falls back
    // to a plain exception, which keeps the messages and loses only the type.
    exception_creator creator = exception_by_type(static_cast<unsigned short>(t & 0xFFFFu));
    if (!creator) creator = &exception::default_creator;
    // A creator must itself read the marker word that follows the type word, otherwise inflate()
    // would start one word too early.
    auto_ptr<exception> result = creator(in, a);
    if (result) result->inflate(in); // on failure the handle destroys the object
    return result;
}

void register_exception_type(unsigned short id, exception_creator creator) {
    if (id >= 65535) return; // no slot: read back as a plain exception
    // Registering the same creator twice is harmless, but two different creators for one id would
    // make stored data ambiguous, so that case aborts.
    if (!g_creators[id]) {
        g_creators[id] = creator;
        return;
    }
    if (g_creators[id] == creator) return;
    ubxc_extern::import::abort(__FILE__, __LINE__, "Exception type is already registered", id);
}

// 65535 fits the type but lies one past the table, so it yields null like an unregistered id.
exception_creator exception_by_type(unsigned short id) { return id < 65535 ? g_creators[id] : nullptr; }

namespace impl {

void write_type_record(text_sink& out, unsigned short id) {
    // A 16-bit id cannot carry into the high half, so the base stays recognisable.
    exception::write_int(out, type_record_base + id);
    exception::write_int(out, type_record_marker);
}

void read_type_marker(byte_source& in, const char* file, int line) {
    uint32_t w = exception::read_int(in);
    if (w == type_record_marker) return;
    // The position comes from the caller, and the return address is the place in the caller's
    // code, so the error points at the type being read and not at this helper.
    runtime_error e(file, line, ubx__ERR_UBX_MEM_ERROR(), __builtin_return_address(0));
    e << message_argument<unsigned int>("CURRENT", w) << message_argument<unsigned int>("EXPECT", type_record_marker);
    tThrow(e);
}

void debugCrash(const char*, int, const char*, int) {}

} // namespace impl

} // namespace ubxc
