// Rows of the process-state sweep for the registered error codes of every
// layer (each built and registered on its definition function's first call)
// and the registry of exception types that serialised exceptions are read
// back through.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ProcessStateRows.hpp"
#include "ubx/base/error_code.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/stdexcept.hpp"

// The definition functions, declared from the list made of the layers'
// sources at build time (tests/library/scan_error_definitions.cmake).
#define KELDOR_ERROR(layer, prefix, name) UBXC_DECLARE_ERROR(prefix, name);
#define KELDOR_ERROR_FUNCTION(layer, function) const ::ubxc::impl::ErrorCodeImpl& function();
#include "error_definitions.inc"
#undef KELDOR_ERROR
#undef KELDOR_ERROR_FUNCTION

namespace keldor::test::state {

namespace {

struct Definition {
    const char* function;
    const ubxc::impl::ErrorCodeImpl& (*code)();
};

const Definition kDefinitions[] = {
#define KELDOR_ERROR(layer, prefix, name) {#prefix "__ERR_" #name, &prefix##__ERR_##name},
#define KELDOR_ERROR_FUNCTION(layer, function) {#function, &function},
#include "error_definitions.inc"
#undef KELDOR_ERROR
#undef KELDOR_ERROR_FUNCTION
};

// Each thread calls every definition function, in an order of its own, and
// checks that the entry is the same for all (its number and its name) and
// that looking its number up in the registry finds its own template.
void errorCodesOnFirstUse(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("definitions " + std::to_string(t), [t](int round) -> std::string {
            const size_t count = std::size(kDefinitions);
            for (size_t k = 0; k < count; ++k) {
                const size_t i = t == 1 ? count - 1 - k : (k * 7 + static_cast<size_t>(t + round)) % count;
                const Definition& d = kDefinitions[i];
                const ubxc::impl::ErrorCodeImpl& first = d.code();
                const ubxc::impl::ErrorCodeImpl& again = d.code();
                if (&first != &again) return std::string(d.function) + " gave two entries";
                // "ERR_NAME" of PREFIX__ERR_NAME, or the crypto layer's NAME of Crypto__NAME.
                const std::string function = d.function;
                const std::string name = first.name() != nullptr ? first.name() : "";
                if (name.empty() || function.size() < name.size() ||
                    function.compare(function.size() - name.size(), name.size(), name) != 0)
                    return function + " names its entry \"" + name + "\"";
                const char* text = ubxc::error_code::error_no_to_text(first.error_no());
                if (text != first.text()) return std::string(d.function) + ": its number finds another template";
            }
            return std::string();
        });
    }
    run.go();
    // Every entry is in the registry exactly once.
    std::map<const ubxc::impl::ErrorCodeImpl*, int> seen;
    for (const ubxc::impl::ErrorCodeImpl& entry : ubxc::error_registry::instance()) ++seen[&entry];
    for (const Definition& d : kDefinitions) EXPECT_EQ(seen[&d.code()], 1) << d.function << " in the registry";
}

// A serialised exception of type id, read back: the registered type's
// creator makes the object, which writes the same type record again.
class Bytes final : public ubxc::impl::text_sink, public ubxc::impl::byte_source {
public:
    size_t read(char* buffer, size_t n) override {
        const size_t k = std::min(n, m_text.size() - m_read);
        m_text.copy(buffer, k, m_read);
        m_read += k;
        return k;
    }
    const std::string& text() const { return m_text; }

protected:
    bool write_(const char* s, size_t n) override {
        m_text.append(s, n);
        return true;
    }

private:
    std::string m_text;
    size_t m_read = 0;
};

// The serialised form of an exception of type id with its chain: the plain
// type record, then the data of one message.
std::string serialised(unsigned short id) {
    Bytes bytes;
    ubxc::impl::write_type_record(bytes, id);
    ubxc::exception original(__FILE__, __LINE__, ubx__ERR_UBX_RUNTIME());
    original.deflate(bytes, true);
    return bytes.text();
}

// The registered types whose record is the plain one (a few, such as
// regex_error, carry data of their own in it).
std::vector<unsigned short> registeredTypes() {
    std::vector<unsigned short> ids;
    for (unsigned id = 0; id < 65535; ++id) {
        if (ubxc::exception_by_type(static_cast<unsigned short>(id)) == nullptr) continue;
        Bytes bytes;
        bytes.write(serialised(static_cast<unsigned short>(id)).data(), serialised(static_cast<unsigned short>(id)).size());
        try {
            if (ubxc::exception::deserialize(bytes, ubxc::exception::default_allocator()))
                ids.push_back(static_cast<unsigned short>(id));
        } catch (const ubxc::exception&) {
        }
    }
    return ids;
}

void exceptionTypesReadBack(RowRun& run) {
    const std::vector<unsigned short> ids = registeredTypes();
    ASSERT_GT(ids.size(), 20u) << "the exception types did not register at load time";
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + std::to_string(t), [&ids, t](int round) -> std::string {
            const unsigned short id = ids[(static_cast<size_t>(round) * 5 + static_cast<size_t>(t)) % ids.size()];
            Bytes bytes;
            const std::string text = serialised(id);
            bytes.write(text.data(), text.size());
            ubxc::auto_ptr<ubxc::exception> copy;
            try {
                copy = ubxc::exception::deserialize(bytes, ubxc::exception::default_allocator());
            } catch (const ubxc::exception& e) {
                return "type " + std::to_string(id) + " was refused: " + std::to_string(e.error_no());
            }
            if (!copy) return "type " + std::to_string(id) + " was not read back";
            Bytes again;
            copy->store_type(again);
            Bytes expected;
            ubxc::impl::write_type_record(expected, id);
            if (again.text() != expected.text()) return "type " + std::to_string(id) + " read back as another type";
            if (copy->error_no() != ubx__ERR_UBX_RUNTIME().error_no()) return "type " + std::to_string(id) + " lost its number";
            return std::string();
        });
    }
    run.go();
}

std::vector<std::string> entryItems() {
    std::vector<std::string> items = {"ubxc::impl::ErrorCodeImpl::first_"};
    for (const Definition& d : kDefinitions) items.push_back(std::string(d.function) + "()::entry");
    return items;
}

}  // namespace

void addErrorRows(std::vector<Row>& rows) {
    rows.push_back({"error codes registered on first use", entryItems(), errorCodesOnFirstUse});
    rows.push_back({"exceptions read back as their registered type", {"ubxc::(anonymous namespace)::g_creators"},
                    exceptionTypesReadBack});
}

}  // namespace keldor::test::state
