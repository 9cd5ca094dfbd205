// The signature-independent part of an entry point's row: see
// EntrySweep.hpp.
#include "tests/support/EntrySweep.hpp"

namespace keldor::test::sweep::erased {

namespace {

// A case's or exclusion's text, with the overload's label first.
std::string labelled(const Core& core, const std::string& text) {
    if (core.overload.empty()) return text;
    std::string label = "(";
    label.append(core.overload).append(")");
    if (!text.empty()) label.append(" ").append(text);
    return label;
}

std::vector<ErasedEdge> edgesOf(const Knob& knob, void* fixture, void* args) {
    if (knob.edges == nullptr) return {};
    return knob.edges(fixture, knob.locate(args));
}

// A fresh fixture, the valid call's arguments made with it (and released
// before it), the variant's state or edge, and the call.
std::string runCase(const Core& core, const Variant& variant) {
    if (!core.valid) return "the row gives no valid call";
    const Owned fixture = core.fixture();
    const Owned args = core.valid(fixture.get());
    for (const NamedChange& s : core.states)
        if (s.name == variant.state) s.make(fixture.get(), args.get());
    for (const Knob& knob : core.knobs)
        if (knob.label == variant.knob &&
            (knob.set == nullptr || !knob.set(fixture.get(), knob.locate(args.get()), variant.edge)))
            return "the edge " + variant.edge + " could not be made";
    return core.call(fixture.get(), args.get(), variant);
}

void addCase(Row& row, const std::shared_ptr<const Core>& core, const Variant& variant) {
    row.cases.push_back({core->entry + " " + labelled(*core, variant.text()),
                         [core, variant] { return runCase(*core, variant); }, core->slow, core->ownProcess});
}

}  // namespace

Row rowOf(const std::shared_ptr<const Core>& core) {
    Row row{core->entry, {}, {}};
    if (!core->notCalled.empty()) {
        std::string entry = core->entry;
        if (!core->overload.empty()) entry.append(" ").append(labelled(*core, ""));
        row.exclusions.push_back({entry, "", core->notCalled});
        return row;
    }
    addCase(row, core, Variant{});
    for (const NamedChange& s : core->states) addCase(row, core, Variant{s.name, "", ""});
    if (core->knobs.empty() || !core->valid) return row;
    // The edges' names come from one valid call's values.
    const Owned fixture = core->fixture();
    const Owned args = core->valid(fixture.get());
    for (const Knob& knob : core->knobs) {
        for (const ErasedEdge& edge : edgesOf(knob, fixture.get(), args.get())) {
            const Variant variant{"", knob.label, edge.name};
            if (const std::string* reason = core->rules.exclusionOf(knob.label, edge)) {
                row.exclusions.push_back({core->entry, labelled(*core, variant.text()), *reason});
                continue;
            }
            addCase(row, core, variant);
        }
    }
    return row;
}

}  // namespace keldor::test::sweep::erased
