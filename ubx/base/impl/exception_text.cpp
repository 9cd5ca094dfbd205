// Exception text: what(), the long and short printed forms, the stack
// section and the fixed-width fallback text of an exception without data.
#include <cstdio>
#include <cstring>

#include "ubx/base/exception.hpp"
#include "ubx/base/exception_note.hpp"
#include "ubx/base/impl/import.hpp"
#include "ubx/string.hpp"

namespace ubxc {

namespace {

// Indexed by the low two bits of bad_alloc_, so the order carries meaning: code 2 selects the
// callback trace text.
const char* const degradation_notes[] = {
    "Bad allocation in exception object",
    "Bad allocation in exception parameter",
    "Bad allocation in exception callback trace",
    "Bad allocation in exception message",
};

constexpr char fallback_tail[] = ". No further info because of bad allocation in exception object.";
// build_fallback_text copies exactly 64 characters to offset 100, so a new wording must keep this
// length or the layout must change with it.
static_assert(sizeof(fallback_tail) - 1 == 64);

// The tail's offset 100 plus its 64 characters; a buffer needs one byte more for the terminator.
constexpr size_t fallback_length = 164;

// Right-aligns the decimal form of v in the field [at, at + width).
void put_number_field(char* text, size_t at, size_t width, long v) {
    // Room for the sign, the digits and the terminator of a 64-bit long.
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%ld", v);
    if (v == 0) return; // the zero-padded form turns wholly into blanks
    // A number too wide for its field keeps its last characters: 1234567 in a field of 6 becomes
    // 234567, while 42 fills the last two places and leaves the other four as they were.
    size_t k = static_cast<size_t>(n) > width ? width : static_cast<size_t>(n);
    std::memcpy(text + at + width - k, digits + (n - static_cast<int>(k)), k);
}

void write_degradation_note(impl::text_sink& out, const exception_node& node) {
    const char* note = degradation_note(node);
    if (note == nullptr) return;
    // The printed code is the whole of bad_alloc_, while the text depends on its low two bits
    // alone, so 3 and 7 share a text but show different codes.
    const int code = node.bad_alloc_;
    out.write("; \"", 3);
    out.text(note);
    out.text("\" (code:");
    out.number(code);
    out.put(')');
}

} // namespace

const char* degradation_note(const exception_node& node) {
    // A nonzero code whose low two bits are clear, such as 4, has no note, and
    // write_degradation_note then prints nothing.
    return (node.bad_alloc_ & 3) != 0 ? degradation_notes[node.bad_alloc_ & 3] : nullptr;
}

bool carries_number(const exception& ex) { return ex.error_no() != exception().error_no(); }

namespace impl {
// Builds the 164-character fallback text into text (at least 165 bytes).
void build_fallback_text(char* text, int err_no, const char* file, int line) {
    // The blanks come first because the later steps fill in just parts of the text; what they
    // skip, such as a zero number or an absent file name, stays blank.
    std::memset(text, ' ', fallback_length);
    std::memcpy(text, "exception: no.", 14);
    std::memcpy(text + 100, fallback_tail, 64);
    text[fallback_length] = '\0';
    text[27] = '(';
    text[92] = ':';
    text[99] = ')';
    if (file && *file) {
        size_t len = std::strlen(file);
        // A long path loses its beginning and keeps its last 64 characters. The name is
        // right-aligned to end at offset 91, just before the colon: 10 characters start at 28 + 64
        // - 10 = 82.
        const char* f = len > 64 ? file + (len - 64) : file;
        size_t k = len > 64 ? 64 : len;
        std::memcpy(text + 28 + 64 - k, f, k);
    }
    put_number_field(text, 15, 11, err_no);
    put_number_field(text, 93, 6, line);
}
} // namespace impl

const char* exception::what() const {
    if (p_fst_) {
        const char* m = p_fst_->node_.message();
        return m ? m : "";
    }
    // The text belongs to the calling thread and stays valid until its next
    // fallback text.
    static thread_local char text[fallback_length + 1];
    impl::build_fallback_text(text, err_no_, file_.get(), line_);
    return text;
}

void exception::print_stack(impl::text_sink& out) const {
    const exception_data* d = p_fst_;
    if (!d) {
        out.text("NO exception throw location recorded. Allocation of exp.data failed.");
        out.endl();
        return;
    }
    // stack() tells how to read p_buff_: as frame addresses for the tracer here, or as finished
    // text of buff_sz_ characters below. Without a usable buffer, bad_alloc_ tells why nothing was
    // recorded.
    if (d->stack() && d->p_buff_ && d->buff_sz_) {
        out.text("exception throw location:");
        out.endl();
        ubxc_extern::import::print_stack_trace(&out, static_cast<void**>(d->p_buff_), d->buff_sz_);
        return;
    }
    if (!d->stack() && d->p_buff_) {
        out.write(static_cast<const char*>(d->p_buff_), d->buff_sz_);
        return;
    }
    switch (d->node_.bad_alloc_) {
        case STACK_SUPPRESS:
            out.text("NO exception throw location recorded. Stack generation suppressed.");
            break;
        case STACK_ERROR:
            out.text("NO exception throw location recorded. Stack generation system error.");
            break;
        case STACK_FAILED:
            out.text("NO exception throw location recorded. Allocation of stack data failed.");
            break;
        default:
            out.text("NO exception throw location recorded. Bad alloc.code: ");
            out.number(d->node_.bad_alloc_);
            break;
    }
    out.endl();
}

void exception::write_stamp_(impl::text_sink& out, bool long_form, bool suppress_stack,
                             bool suppress_nested_stack) const {
    // A separate handle on the same data, so the walk can move along the chain by assignment while
    // this exception keeps its own pointer.
    exception h(static_cast<exception_data*>(p_fst_));
    if (!h.p_fst_) {
        // A local buffer, so printing does not overwrite a text that what() returned to this
        // thread earlier.
        char text[fallback_length + 1];
        impl::build_fallback_text(text, err_no_, file_.get(), line_);
        out.text(text);
        out.endl();
        out.flush();
        return;
    }
    h.mark_processed();
    // Numbers the nested exceptions, not the nodes: nodes linked by p_next_ within one exception
    // print the same number.
    int n = 1;
    while (h.p_fst_) {
        for (const exception_node* node = &h.p_fst_->node_; node; node = node->p_next_) {
            if (long_form) {
                out.text("exception");
                out.number_field(n, 3);
                out.text(": no.");
                out.number(node->err_no_);
                out.text("  (");
                node->file_.print(out);
                out.put(':');
                out.number(node->line_);
                out.put(')');
                out.put('\n');
                out.text("    ");
            } else {
                out.text("exception ");
                out.number(node->err_no_);
                out.text(": ");
            }
            node->expand(out);
            write_degradation_note(out, *node);
            out.endl();
        }
        // With suppress_nested_stack the outermost exception still prints its stack, because n is
        // 1 there.
        if (!suppress_stack && !(suppress_nested_stack && n > 1)) h.print_stack(out);
        exception next = h.get_next();
        next.mark_processed();
        h = next;
        ++n;
    }
    out.flush();
}

namespace {
// Holds a reference to the string, which must therefore outlive the sink.
class string_sink final : public impl::text_sink {
public:
    explicit string_sink(string& s) : s_(s) {}

protected:
    bool write_(const char* p, size_t n) override {
        s_.append(p, n);
        return true;
    }

private:
    string& s_;
};
} // namespace

string exception::what(allocator& a, bool suppress_stack) const {
    string result(a);
    string_sink out(result);
    // write_stamp_ flushes the sink on both of its paths, so result is complete before it is
    // returned.
    print_short(out, suppress_stack);
    return result;
}

void exception::print(impl::text_sink& out) const {
    // A handler in f_print_ replaces the whole long form. It can call print_default, which goes
    // straight to write_stamp_ and does not come back here.
    if (f_print_)
        f_print_(*this, out);
    else
        write_stamp_(out, true, false, false);
    mark_processed();
}

void exception::print_default(impl::text_sink& out, bool suppress_stack, bool suppress_nested_stack) const {
    write_stamp_(out, true, suppress_stack, suppress_nested_stack);
    mark_processed();
}

void exception::print_short(impl::text_sink& out, bool suppress_stack) const {
    write_stamp_(out, false, suppress_stack, false);
    mark_processed();
}

} // namespace ubxc
