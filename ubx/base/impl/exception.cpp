// Exception objects: creation of the shared data blocks, counting, chains,
// appended messages and arguments, destruction with the forgotten-exception
// report, and the per-thread registration protocol of throwing.
#include "ubx/base/exception.hpp"

#include <cstring>
#include <exception>

#include "ubx/base/impl/exception_block.hpp"
#include "ubx/base/impl/import.hpp"
#include "ubx/base/stdexcept.hpp"

namespace ubxc {

namespace {

// An exception object is a light handle on a counted data block that its copies share. A block
// holds a list of messages and may be linked to further blocks, which forms a chain of exceptions.
// Its counter of handles and its link to a predecessor form a pair under one lock, and the block
// is freed when both are gone; if nobody has processed it by then, it is reported first.
// Separately, handles are linked into a list per thread while they are being thrown. Value 1 marks
// a handle outside that list, because null already means registered with nothing behind it.
const void* const not_registered = reinterpret_cast<const void*>(1);
// Passed in place of a caller address to create an exception without a stack trace.
const void* const suppress_stack_tag = reinterpret_cast<const void*>(~uintptr_t(0));
const char* const undefined_file_name = "UNDEFINED FILE NAME";

// The hash lock word of a block's pair.
class pair_lock {
public:
    // The lock word is picked by the address modulo the table size, so unrelated blocks can share
    // one. A thread must not hold two of these locks at once: it would spin for ever on its own
    // word.
    explicit pair_lock(const void* pair)
        : word_(impl::getHashLocks()[reinterpret_cast<uintptr_t>(pair) % impl::hash_lock_count]) {
        uint32_t expected = 0;
        while (!word_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) expected = 0;
    }
    // The release order pairs with the acquire of the next holder, which then sees the changes
    // made to the pair.
    ~pair_lock() { word_.store(0, std::memory_order_release); }

private:
    std::atomic<uint32_t>& word_;
};

bool is_real(const exception* e) { return e != nullptr && e != not_registered; }

// Copies share one block and may each have appended messages since a handle
// last looked: moves the handle's last-node pointer to the block's true last
// node, where new messages and arguments go.
exception_node* catch_up_last(exception_node*& last) {
    while (last->p_next_) last = last->p_next_;
    return last;
}

// Fills a node's fields and its message node over the text that follows it.
void init_node(exception_node& n, const char* file, int line, int err_no, const char* msg, size_t len) {
    n.p_next_ = nullptr;
    n.file_.set(file);
    n.line_ = line;
    n.err_no_ = err_no;
    n.bad_alloc_ = 0;
    // The file name is borrowed, so freeing the node leaves it alone, whereas the message
    // parameters belong to the node.
    n.file_owner_ = false;
    n.msg_owner_ = true;
    n.msg_.init(msg, static_cast<uint32_t>(len));
}

// Frees one block with its messages, but not the blocks chained behind it; the caller has to read
// p_next_ beforehand.
void free_block(exception_data* d) {
    allocator& a = *d->p_ma_;
    exception_node* n = &d->node_;
    while (n) {
        // Read before the node is given back.
        exception_node* next = n->p_next_;
        if (n->msg_owner_) n->msg_.free_params(a);
        if (n->file_owner_) a.deallocate(const_cast<char*>(n->file_.get()));
        // The first node is embedded in the block and goes away with it.
        if (n != &d->node_) a.deallocate(n);
        n = next;
    }
    a.deallocate(d->p_buff_);
    // The block can start some bytes inside its allocation, so the offset leads back to the
    // address the allocator handed out.
    a.deallocate(reinterpret_cast<char*>(d) - d->offset());
}

} // namespace

size_t faultprot_cstring::len() const { return str_ ? std::strlen(str_) : 0; }

// n counts the terminator: "abcdef" with n of 4 stores "abc" and returns 3. With n of 0 nothing is
// written, not even the terminator.
size_t faultprot_cstring::ncpy(char* to, size_t n) const {
    if (n == 0) return 0;
    size_t l = len();
    if (l > n - 1) l = n - 1;
    if (l) std::memcpy(to, str_, l);
    to[l] = '\0';
    return l;
}

// ---- the pair of a block ----------------------------------------------------

exception_data::pair exception_data::read_pair() const {
    pair_lock lock(&pc_);
    return pc_;
}

void exception_data::increment() {
    {
        pair_lock lock(&pc_);
        ++pc_.counter_;
    }
    // A new handle makes the exception unprocessed again, so its holder has to look at it or the
    // forgotten report will come.
    clear_done();
}

// True tells the caller to free the block. A block without handles still lives while a predecessor
// links to it.
bool exception_data::decrement() {
    pair_lock lock(&pc_);
    --pc_.counter_;
    return pc_.counter_ == 0 && pc_.pointer_ == 0;
}

// First half of linking: claims the predecessor slot with a marker. Failure means that the block
// already hangs in a chain or is just being put into one, so it can have one predecessor at most.
bool exception_data::lock_chain() {
    pair_lock lock(&pc_);
    if (pc_.pointer_ != 0) return false;
    pc_.pointer_ = PREV_LINK_LOCK;
    return true;
}

// Second half of linking: replaces the marker from lock_chain by the real predecessor. Any other
// value means that the protocol was broken, and the process is aborted once the lock has been
// released.
bool exception_data::update_pred(exception_data* pred) {
    uint64_t found;
    {
        pair_lock lock(&pc_);
        found = pc_.pointer_;
        if (found == PREV_LINK_LOCK) {
            pc_.pointer_ = reinterpret_cast<uintptr_t>(pred);
            return true;
        }
    }
    ubxc_extern::import::abort(__FILE__, __LINE__, "Unexpected link, aborting: ", static_cast<long>(found));
}

// True when no handle is left either, in which case the caller must free the block.
bool exception_data::unlink_pred() {
    pair_lock lock(&pc_);
    pc_.pointer_ = 0;
    return pc_.counter_ == 0;
}

void exception_data::reset_pair_unlinked_single() {
    pair_lock lock(&pc_);
    pc_.pointer_ = 0;
    pc_.counter_ = 1;
}

exception_node* exception_data::last_node() {
    exception_node* n = &node_;
    while (n->p_next_) n = n->p_next_;
    return n;
}

// ---- construction -------------------------------------------------------------

void exception::init_empty_() {
    p_fst_ = nullptr;
    p_next_reg_ = static_cast<const exception*>(not_registered);
    p_lst_ = nullptr;
    file_.set(undefined_file_name);
    // With no data block behind the handle, line() and error_no() return these two values.
    line_ = -1;
    err_no_ = -2;
    f_print_ = nullptr;
}

void exception::init_(allocator& a, const char* file, int line, int err_no, const char* msg, const void* caller) {
    size_t len = msg ? std::strlen(msg) : 0;
    const char* normalised = ubxc_extern::import::stdFileName(file);
    p_next_reg_ = static_cast<const exception*>(not_registered);
    f_print_ = nullptr;
    // The handle gets its own copy of file, line and number before anything is allocated, so these
    // queries still answer when memory has run out.
    file_.set(normalised);
    line_ = line;
    err_no_ = err_no;
    p_fst_ = nullptr;
    p_lst_ = nullptr;

    void* raw = a.allocateNoThrow(impl::exception_block_size(len), caller);
    // Without a block the exception remains usable but carries no message, stack or chain.
    if (!raw) return;
    exception_data* d = impl::place_exception_block(raw, a, err_no, true);
    init_node(d->node_, normalised, line, err_no, msg, len);

    if (caller == suppress_stack_tag) {
        d->node_.bad_alloc_ = STACK_SUPPRESS;
    } else {
        // The stack is optional: when its buffer cannot be had or filled, the reason goes into
        // bad_alloc_ and the exception is created all the same.
        void** frames = static_cast<void**>(a.allocateNoThrow(exception_data::stack_size * sizeof(void*), caller));
        if (!frames) {
            d->node_.bad_alloc_ = STACK_FAILED;
        } else {
            unsigned n = ubxc_extern::import::save_stack_trace(frames, exception_data::stack_size, caller);
            if (n == 0) {
                a.deallocate(frames);
                d->node_.bad_alloc_ = STACK_ERROR;
            } else {
                d->p_buff_ = frames;
                d->buff_sz_ = n;
            }
        }
    }
    // Attached last, when the block is completely filled.
    p_fst_ = d;
    p_lst_ = &d->node_;
}

// Kept out of line so that the return address is the place that creates the exception, not some
// function further out.
__attribute__((noinline)) exception::exception(const char* file, int line, const error_code& code) {
    init_(default_allocator(), file, line, code.error_no(), code.text(), __builtin_return_address(0));
}

exception::exception(const char* file, int line, const error_code& code, const void* caller) {
    init_(default_allocator(), file, line, code.error_no(), code.text(), caller);
}

exception::exception(allocator& a, const char* file, int line, const error_code& code, const void* caller) {
    init_(a, file, line, code.error_no(), code.text(), caller);
}

exception::exception(const char* file, int line, int err_no, const char* msg, const void* caller) {
    init_(default_allocator(), file, line, err_no, msg, caller);
}

// Makes a further handle on an existing block and counts it. Null gives an empty exception, which
// get_next uses for the end of a chain.
exception::exception(exception_data volatile* dv) {
    init_empty_();
    auto* d = const_cast<exception_data*>(dv);
    if (!d) return;
    d->increment();
    p_fst_ = d;
    err_no_ = d->node_.err_no_;
    line_ = d->node_.line_;
    if (d->node_.file_.is_valid()) file_ = d->node_.file_;
    p_lst_ = d->last_node();
}

exception::exception() { init_empty_(); }

exception::exception(const exception& o)
    : p_fst_(o.p_fst_),
      p_next_reg_(static_cast<const exception*>(not_registered)),
      p_lst_(o.p_lst_),
      file_(o.file_),
      line_(o.line_),
      err_no_(o.err_no_),
      f_print_(o.f_print_) {
    if (p_fst_) p_fst_->increment();
    if (o.p_next_reg_ != not_registered) {
        // The copy takes over the source's place on the thread.
        register_on_thread_();
        // Registering first puts the copy in front of the list, then the source is cut out behind
        // it: A, X becomes B, A, X and then B, X.
        o.unregister_on_thread_();
    }
}

exception& exception::operator=(const exception& o) {
    if (this == &o) return *this;
    exception tmp(static_cast<exception_data*>(nullptr));
    tmp.p_fst_ = o.p_fst_;
    if (tmp.p_fst_) tmp.p_fst_->increment();
    tmp.p_lst_ = o.p_lst_;
    tmp.file_ = o.file_;
    tmp.line_ = o.line_;
    tmp.err_no_ = o.err_no_;
    tmp.f_print_ = o.f_print_;
    // After the swap tmp holds the old data and releases it when it is destroyed.
    swap_(tmp);
    // The replaced data is not forgotten: it was overwritten on purpose.
    if (tmp.p_fst_) tmp.p_fst_->set_done();
    return *this;
}

// p_next_reg_ is left out on purpose: the thread's list refers to handles by address, so a
// registration cannot move with the data.
void exception::swap_(exception& o) {
    std::swap(p_fst_, o.p_fst_);
    std::swap(p_lst_, o.p_lst_);
    std::swap(f_print_, o.f_print_);
    std::swap(file_, o.file_);
    std::swap(line_, o.line_);
    std::swap(err_no_, o.err_no_);
}

// Unlike the copy constructor this leaves the source registered on its thread, and the new object
// starts unregistered.
exception& exception::copy(auto_object<exception>& holder) const {
    exception* e = holder.construct<exception>(static_cast<exception_data*>(p_fst_));
    e->p_lst_ = p_lst_;
    e->file_ = file_;
    e->line_ = line_;
    e->err_no_ = err_no_;
    e->f_print_ = f_print_;
    return *e;
}

exception::~exception() { release_(); }

void exception::release_() {
    if (p_next_reg_ != not_registered) {
        // A non-null result means that this handle was not found on the thread's list; the handler
        // hears of it while the data is still there.
        if (unregister_on_thread_()) {
            ubxc_extern::import::get_unhandled_callback()->unhandled_exception(*this);
            p_next_reg_ = static_cast<const exception*>(not_registered);
        }
    }
    p_lst_ = nullptr;
    exception_data* head = p_fst_;
    if (!head) return;
    // Other handles or a predecessor still need the block.
    if (!head->decrement()) {
        p_fst_ = nullptr;
        return;
    }
    if (!head->done()) {
        // Nobody looked at it: report it once while it is still whole.
        head->reset_pair_unlinked_single();
        // The handle is made whole again for the report: the counter went back to 1 above, so the
        // callback can copy and release the exception without freeing it underneath.
        p_lst_ = head->last_node();
        ubxc_extern::import::forgotten_exception(*this);
        p_lst_ = nullptr;
        // The report may have kept a copy; the data then lives on with it.
        if (!head->decrement()) {
            p_fst_ = nullptr;
            return;
        }
    }
    // The successor must be read before the block that points to it is freed.
    exception_data* next = head->p_next_.load(std::memory_order_acquire);
    free_block(head);
    // Frees along the chain until a block still has a handle. With A, B, C and a handle on B,
    // releasing A frees A alone; B loses its predecessor and keeps C.
    while (next && next->unlink_pred()) {
        exception_data* cur = next;
        next = cur->p_next_.load(std::memory_order_acquire);
        free_block(cur);
    }
    p_fst_ = nullptr;
}

// ---- queries --------------------------------------------------------------------

int exception::error_no() const { return p_fst_ ? p_fst_->err_no_ : err_no_; }

int exception::line() const { return p_fst_ ? p_fst_->node_.line_ : line_; }

const char* exception::file() const {
    if (p_fst_ && p_fst_->node_.file_.is_valid()) return p_fst_->node_.file_.get();
    return file_.get();
}

// Returns the number of frames. The array stays the property of the block, so it is valid only
// while a handle keeps that alive; out may be null to ask for the number alone.
unsigned exception::stack_trace(void*** out) const {
    if (!p_fst_ || !p_fst_->stack() || !p_fst_->p_buff_) return 0;
    if (out) *out = static_cast<void**>(p_fst_->p_buff_);
    return p_fst_->buff_sz_;
}

message_iterator exception::begin() const {
    if (!p_fst_) return message_iterator();
    // Starting to read the messages counts as processing, which turns off the forgotten report.
    p_fst_->set_done();
    return message_iterator(&p_fst_->node_);
}

void exception::mark_processed() const {
    if (p_fst_) p_fst_->set_done();
}

bool exception::is_processed() const { return p_fst_ && p_fst_->done(); }

exception exception::get_next() const {
    if (!p_fst_) return exception(static_cast<exception_data*>(nullptr));
    // Moving on marks this exception as processed, while the handle returned for the next one
    // makes that one unprocessed.
    p_fst_->set_done();
    return exception(p_fst_->p_next_.load(std::memory_order_acquire));
}

// ---- appending --------------------------------------------------------------------

void exception::append_message(const char* file, int line, int err_no, const char* msg, const void* caller) {
    if (!p_fst_) return;
    if (catch_up_last(p_lst_)->bad_alloc_ & 3) return;
    // A new message means that there is something unread again.
    p_fst_->clear_done();
    size_t len = msg ? std::strlen(msg) : 0;
    allocator& a = *p_fst_->p_ma_;
    void* raw = a.allocateNoThrow(impl::exception_node_size(len), caller);
    if (!raw) {
        // The message is dropped without an error to the caller; the last node just records that
        // one is missing.
        p_lst_->bad_alloc_ = MESSAGE_FAILED;
        return;
    }
    auto* n = ::new (raw) exception_node;
    init_node(*n, ubxc_extern::import::stdFileName(file), line, err_no, msg, len);
    // Linked after it has been filled. Other handles keep their older last pointers and catch up
    // when they next append.
    p_lst_->p_next_ = n;
    p_lst_ = n;
}

void exception::append_exp(const exception& other) {
    if (&other == this) return;
    // The other exception is going to be carried by this one, so it must not stay pending on the
    // thread as well.
    other.unregister_on_thread();
    exception_data* mine = p_fst_;
    exception_data* theirs = other.p_fst_;
    if (!mine || !theirs || mine == theirs) return;
    // Appending a chain that already holds this exception would close a cycle.
    for (exception_data* d = theirs->p_next_.load(); d; d = d->p_next_.load())
        if (d == mine) return;
    // No handle is counted for the link; the non-zero predecessor slot is what keeps the appended
    // block alive.
    if (!theirs->lock_chain()) return;
    exception_data* tail = mine;
    for (;;) {
        exception_data* n;
        while ((n = tail->p_next_.load(std::memory_order_acquire)) != nullptr) tail = n;
        exception_data* expected = nullptr;
        // Succeeds only while the tail has no successor. If another thread appended first, the
        // walk goes on from there to the new tail and tries again.
        if (tail->p_next_.compare_exchange_strong(expected, theirs, std::memory_order_acq_rel)) break;
    }
    theirs->update_pred(tail);
    // The link was published by the compare-and-swap above (release order).
    mine->clear_done();
}

// The argument goes to the message appended last, so it has to be defined before the next message
// is added. A failed allocation is recorded in the node.
void exception::define_argument(const char* name, const char* value, bool force) {
    if (!p_fst_ || !name) return;
    p_fst_->clear_done();
    exception_node* n = catch_up_last(p_lst_);
    if ((n->bad_alloc_ & 3) || !n->msg_owner_) return;
    if (!n->msg_.new_param(*p_fst_->p_ma_, name, value, force)) n->bad_alloc_ = PARAM_FAILED;
}

// Searches this exception and then those chained behind it; the first value found wins. Each
// exception visited is marked processed, and a missing name gives an empty string.
const char* exception::get_msgarg_by_name(const char* name) const {
    if (!name || !*name) return "";
    for (exception_data* d = p_fst_; d; d = d->p_next_.load(std::memory_order_acquire)) {
        d->set_done();
        if (d->node_.msg_owner_) {
            const char* v = d->node_.msg_.get_param_value_by_name(name);
            if (v) return v;
        }
    }
    return "";
}

error_message::error_message(const char* file, int line, int err_no, const char* format)
    : file_(ubxc_extern::import::stdFileName(file)), line_(line), err_no_(err_no), format_(format) {}

error_message::error_message(const char* file, int line, const error_code& code)
    : error_message(file, line, code.error_no(), code.text()) {}

// ---- throwing and registration --------------------------------------------------

void exception::do_throw() const {
    // The temporary made by the throw below copies this object and takes over its registration, so
    // the entry on the thread's list ends up with the exception in flight.
    register_on_thread_();
    if (p_fst_) p_fst_->clear_done();
    throw exception(*this);
}

void exception::register_on_thread() const {
    // Told to the handler only for a new registration, so throwing again does not add the same
    // exception twice.
    if (register_on_thread_()) ubxc_extern::import::get_unhandled_callback()->add_recent_exception(*this);
}

bool exception::register_on_thread_() const {
    if (p_next_reg_ != not_registered) return false;
    ubxc_extern::unhandled* h = ubxc_extern::import::get_unhandled_callback();
    const exception* current = h->get_registered_exception();
    // This handle is marked as unregistered yet heads the list; linking it to itself would make an
    // endless cycle.
    if (current == this) ubxc_extern::import::abort(__FILE__, __LINE__, "Infinite recursion on exc");
    p_next_reg_ = current; // null: registered, first of the thread; 1: the handler keeps no list
    h->register_exception(*this);
    return true;
}

void exception::unregister_on_thread() const {
    void* h = unregister_on_thread_();
    if (h) {
        static_cast<ubxc_extern::unhandled*>(h)->unhandled_exception(*this);
        p_next_reg_ = static_cast<const exception*>(not_registered);
    }
}

// Null means that there is nothing left to do. Otherwise the handler is returned for a report, and
// p_next_reg_ keeps its value until release_ or unregister_on_thread resets it.
void* exception::unregister_on_thread_() const {
    if (p_next_reg_ == not_registered) return nullptr;
    ubxc_extern::unhandled* h = ubxc_extern::import::get_unhandled_callback();
    const exception* head = h->get_registered_exception();
    if (is_real(head)) {
        if (head == this) {
            // At the head, the successor becomes the new head, or the list is emptied if there is
            // none.
            if (is_real(p_next_reg_))
                h->register_exception(*p_next_reg_);
            else
                h->unregister_exception(*this);
            p_next_reg_ = static_cast<const exception*>(not_registered);
            return nullptr;
        }
        for (const exception* e = head; is_real(e); e = e->p_next_reg_) {
            if (e->p_next_reg_ == this) {
                // Further down, the neighbour in front is linked past this handle: A, B, C without
                // B is A, C.
                e->p_next_reg_ = p_next_reg_;
                p_next_reg_ = static_cast<const exception*>(not_registered);
                return nullptr;
            }
        }
    }
    {
        // Reached when the handle is not on this thread's list, for instance because it was
        // registered on another thread.
        logic_error failure(__FILE__, __LINE__, ubx__ERR_UBX_NOT_REGISTERED());
        failure.register_on_thread();
    }
    return h;
}

const exception* exception::get_first_registered() {
    const exception* e = ubxc_extern::import::get_unhandled_callback()->get_registered_exception();
    return is_real(e) ? e : nullptr;
}

// Both null and the value 1 end the list for callers.
const exception* exception::get_next_registered() const { return is_real(p_next_reg_) ? p_next_reg_ : nullptr; }

void exception::dump() const {
    ubxc_extern::import::caught_exception(*this);
    // Reported now, so it must not be reported as forgotten later.
    mark_processed();
}

void impl::throw_check_base::throw_returned() {
    ubxc_extern::import::abort(__FILE__, __LINE__, "Throwing an exception returned, aborting");
}

bool uncaught_exception() { return std::uncaught_exceptions() > 0; }

// Reports the registered exception if there is one. Otherwise an exception in flight is of a
// foreign type, and a general one is reported in its place. With checkAlways set and neither
// present, nothing happens.
void uncaught_exception_check(bool checkAlways) {
    if (!checkAlways && !uncaught_exception()) return;
    const exception* reg = ubxc_extern::import::get_unhandled_callback()->get_registered_exception();
    if (is_real(reg)) {
        ubxc_extern::import::unhandled_exception(*reg);
        return;
    }
    if (uncaught_exception()) {
        exception e(__FILE__, 48, ubx__ERR_UBX_UNHANDLED_EXC());
        ubxc_extern::import::unhandled_exception(e);
    }
}

void exception_scope_helper<true>::save_state() {
    if (!uncaught_exception()) {
        saved_state_ = nullptr;
        return;
    }
    const exception* reg = ubxc_extern::import::get_unhandled_callback()->get_registered_exception();
    // Three states are told apart: null for no exception in flight, 1 for one in flight that is
    // not registered, and otherwise the address of the registered one.
    saved_state_ = reg ? static_cast<const void*>(reg) : not_registered;
}

bool exception_scope_helper<true>::is_new_exception_pending() const {
    if (!uncaught_exception()) return false;
    const exception* reg = ubxc_extern::import::get_unhandled_callback()->get_registered_exception();
    const void* now = reg ? static_cast<const void*>(reg) : not_registered;
    // An exception already unwinding when the state was saved compares equal and is not new. If
    // null was saved and a foreign exception is now in flight, 1 differs from null and counts as
    // new.
    return now != saved_state_;
}

void exception_scope_helper<true>::check_state() const {
    if (is_new_exception_pending()) uncaught_exception_check(true);
}

} // namespace ubxc
