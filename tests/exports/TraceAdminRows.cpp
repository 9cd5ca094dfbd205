// Rows of the kernel trace's administration. The trace is process-wide, so
// every case starts from one world (TraceWorld): a process trace file of its
// own at level 2 without time lines, and the components A (level 1) and M
// (level 3) registered with a hook that records its calls. A row's check
// judges the call by what the trace shows afterwards (the trace file's
// contents, the component table as CTrcActComps and CTrcGetParam read it,
// the calls of the hook and of the system-log writers) and then puts the
// trace back as the sweep found it: no process stream, no component,
// level 0. A handle argument also runs in every state a handle has
// (addHandleStates): the trace without process stream, stale after the
// process file was closed and another opened, a thread file's handle after
// its file was closed, an address inside the component table that is no
// entry, the process stream itself, and a stream the trace does not know,
// which the contract writes to directly.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crt/krn/dptrc/ctrcadm.h"
#include "tests/exports/Contracts.hpp"
#include "tests/exports/RoutineRows.hpp"

namespace keldor::exports {

namespace {

using namespace contract;
// The registration check dereferences this out-parameter without a null test, so both registration
// rows hand this text to nullUndefined for argument 1.
constexpr const char* kOutHandle = "the handle's out-parameter, which the caller always passes";
// The CTrcGetParam check reads the result as an int for CTP_LEVEL and as a FILE* for CTP_FILEP, in
// both cases without a null test.
constexpr const char* kResultAddress = "the result address, of the key's type, which the caller always passes";
constexpr const char* kActiveBuffer = "the buffer of more than 2000 characters is the caller's to provide";

// F is the function type, not a pointer to it. Nothing ties the name to F, so a mismatch compiles
// and calls through the wrong type. Most callers therefore take F from the header with decltype
// and repeat the routine's name in the string.
template <class F>
F* routine(const char* name) {
    return exported<F>(name);
}

// Returns a reference to the exported object itself, so an assignment through it changes the
// running trace. T has to match the variable's real type, as the lookup goes by name alone.
template <class T>
T& variable(const char* name) {
    return *exported<T>(name);
}

// A file that is missing or cannot be opened gives "", the same as an empty file, so callers that
// must tell the two apart need a second test. The file is read through a stream of its own and
// shows only text the writer has already flushed.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The calls of the components' hook, each with its level.
std::vector<int>& hookCalls() {
    // A and M are registered with the same hook, so one vector holds the calls of both in the
    // order they came. The levels alone tell the components apart: at ct_level 2 the pair reads 1,
    // 2.
    static std::vector<int> calls;
    return calls;
}
void recordingHook(int level) {
    hookCalls().push_back(level);
}

// The system-log writers' calls: the type, the id and the record (64
// bytes) or, for type 32, the text.
struct SlogCall {
    int type;
    std::string id, record;
};
// Filled by recordWriter in call order and emptied by TraceWorld::begin, so a check sees the
// records since its own world was begun.
std::vector<SlogCall>& slogCalls() {
    static std::vector<SlogCall> calls;
    return calls;
}
void recordWriter(int type, const char* id, const char* record) {
    // A record of a type other than 32 is a fixed field of 64 bytes that need not end in a null,
    // so strlen is used for type 32 only. The bytes are copied because the check reads them after
    // the writer has returned.
    const std::size_t length = type == 32 ? std::strlen(record) : 64;
    slogCalls().push_back({type, id != nullptr ? id : "", std::string(record, length)});
}
// Fills exactly length bytes and sets no terminating null. With length 7, "fun" becomes three
// letters and four blanks, while "function" is cut to "functio". strnlen keeps the read within
// length bytes even when the source has no null there.
void fixedCopy(char* destination, const char* source, std::size_t length) {
    const std::size_t n = strnlen(source, length);
    std::memcpy(destination, source, n);
    std::memset(destination + n, ' ', length - n);
}
// The parameter writer's answer: the length plus one, without overflow.
int lengthPlusOne(int length) {
    // INT_MAX is a possible length, and adding 1 to it as an int would be undefined. As unsigned
    // it becomes 2147483648, which converts back to INT_MIN, so the writer and the check that
    // calls this same function agree on the value.
    return static_cast<int>(static_cast<unsigned>(length) + 1u);
}
// The answer depends on the length alone, so a check can tell that the call was passed on and its
// result returned: length 4 must give 5, and 0 means that no writer was called.
int parameterWriter(const char*, int length, va_list) {
    return lengthPlusOne(length);
}
// The saved location every system-log record carries here.
constexpr const char kLocation[] = "tracerows.c 4711";

// The trace as every case finds it, and its way back to the initial state.
class TraceWorld {
public:
    // What the world expects the process stream to be, null when there should be none. Checks
    // compare it with processStream(), which asks the trace. The trace owns the stream: restore
    // has the trace close it and only clears this pointer.
    FILE* process = nullptr;
    // Both handles keep their values when the process file is closed. That is what lets the states
    // pass an address that was a live component a moment ago.
    FILE* a = nullptr;
    FILE* m = nullptr;
    // The state the case runs in (Routine::state), "" for the valid call and
    // the edges.
    std::string state;
    // Streams of the world that the trace does not own, closed with it.
    std::vector<FILE*> streams;
    // Thread files' handles, closed before the process file.
    std::vector<FILE*> threads;
    // A temporary directory made anew by each begin and removed by restore with all that is in it,
    // so no case sees a file of another.
    std::string directory;
    // The process file's text when the call began.
    std::string before;

    // A fresh world; without the process file for the rows that open it.
    // A world left by the rows' construction, which makes each row's valid
    // arguments once, is restored first.
    void begin(bool withProcessFile = true) {
        if (active) restore();
        active = true;
        // mkdtemp writes the chosen name over the six X, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/keldor_trace_rows.XXXXXX";
        directory = ::mkdtemp(pattern) != nullptr ? pattern : "";
        state.clear();
        variable<int>("ct_time_res") = 0;
        variable<int>("EntLev") = 2;
        // The order matters: CTrcNewComp answers -1 without a process stream, so the file is
        // opened before A and M are registered.
        if (withProcessFile) {
            process = routine<decltype(CTrcInit)>("CTrcInit")(processPath().c_str(), 1, 2);
            routine<decltype(CTrcNewComp)>("CTrcNewComp")('a', &a, recordingHook);
            routine<decltype(CTrcNewComp)>("CTrcNewComp")('m', &m, recordingHook);
        }
        // Registration itself calls the hook once for each of the two components. Clearing comes
        // after it, so that the checks count only what the call under test causes.
        hookCalls().clear();
        slogCalls().clear();
    }
    std::string path(const char* name) const { return directory + "/" + name; }
    // The file's name "trace" is part of the banner that the CTrcInit check looks for, so the two
    // have to change together.
    std::string processPath() const { return path("trace"); }
    // The process file's text; "" without one.
    std::string processText() const { return process != nullptr ? contentsOf(processPath()) : ""; }
    // What the call added to the process file.
    std::string added() const {
        // A file shorter than the mark was truncated in between, so there is no common start to
        // cut off and the whole text is returned. Otherwise the mark's length is cut off: with 100
        // bytes before and 130 now, the last 30 are the call's.
        const std::string text = processText();
        return text.size() >= before.size() ? text.substr(before.size()) : text;
    }
    // Has to be the last step before the call, since whatever is written after it counts as the
    // call's output. Rows that begin without inWorld set no mark in their valid call, and their
    // checks do not use added().
    void mark() { before = processText(); }
    // Whether h was a live component handle when the call began.
    bool live(FILE* h) const { return state.empty() && process != nullptr && h != nullptr && (h == a || h == m); }

    // A stream the trace does not know.
    FILE* foreign() {
        // The world owns the stream from here on and restore closes it. A failed tmpfile puts a
        // null in the list, which restore skips.
        FILE* f = std::tmpfile();
        streams.push_back(f);
        return f;
    }
    // Called once the trace is the one to close f. If it stayed in the list, restore would close
    // the same stream a second time.
    void handedToTrace(FILE* f) { std::erase(streams, f); }

    // The process file closed and another opened: the components' handles
    // are stale and none is registered.
    void makeStale() {
        // The new file has the same path, so processText() goes on reading the right one. a and m
        // are left alone on purpose: their old addresses are the stale handles that the states
        // pass.
        routine<decltype(CTrcFileClose)>("CTrcFileClose")(process);
        process = routine<decltype(CTrcInit)>("CTrcInit")(processPath().c_str(), 1, 2);
    }
    // The process file closed: the trace has no process stream.
    void closeProcess() {
        // With process null, processText() gives "" and live() is false for whatever handle it is
        // asked about, so the checks need no further flag for this state.
        routine<decltype(CTrcFileClose)>("CTrcFileClose")(process);
        process = nullptr;
    }
    // A thread file's handle after its file was closed.
    FILE* closedThreadFile() {
        // The handle is not added to threads, because its file is already closed when it is
        // returned. Its value stays usable as an argument, and componentState counts it as a
        // component.
        FILE* handle = routine<decltype(CTrcThrOpen)>("CTrcThrOpen")(path("closed").c_str(), 1, 2);
        routine<decltype(CTrcThrClose)>("CTrcThrClose")(handle);
        return handle;
    }

    // Back to the trace's initial state; "" or what was left behind.
    std::string restore();
    // Whether a world was begun and not yet restored.
    bool active = false;
};

// One object shared by the argument makers, the states and the checks, and the trace behind it is
// process-wide too. Cases therefore have to run one after the other, each restored before the next
// begins.
TraceWorld& world() {
    static TraceWorld w;
    return w;
}

// The process stream as the trace reports it, or null.
FILE* processStream() {
    // Asks the trace instead of reading world().process, so that a check can hold what the trace
    // reports against what the world expects. CTP_FILEP needs no handle, hence the null.
    FILE* fp = nullptr;
    return routine<decltype(CTrcGetParam)>("CTrcGetParam")(nullptr, CTP_FILEP, &fp) == 0 ? fp : nullptr;
}

// Whether h is a registered component now.
bool registered(FILE* h) {
    // Only the return code counts, so a component with a null hook is still registered. CTP_LEVEL
    // would not do as the probe: the CTrcGetParam row expects 0 and the process level for handles
    // that are no live component too.
    CT_HOOK_FUNC hook = nullptr;
    return routine<decltype(CTrcGetParam)>("CTrcGetParam")(h, CTP_HOOKFUNC, &hook) == 0;
}

// Runs in a fixed order: thread files, then the process stream through the trace, then the world's
// own streams, the exported variables, and last the directory. Files are closed before they are
// deleted, and the trace lets go of its streams before the world closes the rest.
std::string TraceWorld::restore() {
    for (FILE* handle : threads) routine<decltype(CTrcThrClose)>("CTrcThrClose")(handle);
    threads.clear();
    // Closing through a component handle of this thread closes the
    // thread's own file (one a stale handle can no longer reach),
    // freeing its record, or else the process stream.
    for (int i = 0; i < 4; ++i) {
        // No component can be registered without a process stream, and the closing below needs one
        // to close through. Standard error stands in for that purpose, at level 0.
        if (processStream() == nullptr) routine<decltype(CTrcSetFp)>("CTrcSetFp")(stderr, 0);
        FILE* component = nullptr;
        // Registration can fail here because a case filled the table or closed registration with
        // CTrcLastComp. The process stream's own handle is then the one left to close through.
        if (routine<decltype(CTrcNewComp)>("CTrcNewComp")('z', &component, nullptr) == 0)
            routine<decltype(CTrcFileClose)>("CTrcFileClose")(component);
        else
            routine<decltype(CTrcFileClose)>("CTrcFileClose")(processStream());
        // A round may have closed only the thread's own file, and then the process stream is still
        // there and another round is needed. The limit of four rounds keeps a trace that holds on
        // to its stream from looping forever; that case is reported through kept.
        if (processStream() == nullptr) break;
    }
    const bool kept = processStream() != nullptr;
    for (FILE* f : streams)
        if (f != nullptr) std::fclose(f);
    streams.clear();
    // The values are those of the trace's initial state, not those of begin: ct_time_res goes back
    // to 1, although a world runs with 0. tf is cleared because it may still point to the process
    // stream that was just closed.
    variable<int>("ct_level") = 0;
    variable<int>("EntLev") = 2;
    variable<int>("ct_time_res") = 1;
    variable<FILE*>("tf") = nullptr;
    routine<decltype(CTrcHookRslg)>("CTrcHookRslg")(nullptr, nullptr, nullptr);
    process = a = m = nullptr;
    std::error_code ignored;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not end the sweep.
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    directory.clear();
    active = false;
    // The text starts with a semicolon because restoring() appends it to the judge's own message.
    // Two empty strings add up to an empty one, which means the case passed.
    return kept ? "; the trace kept a process stream" : "";
}

// A check that judges the call, then restores the trace.
template <class Judge>
auto restoring(Judge judge) {
    // The judge has to finish first: restore closes the streams and deletes the files it reads.
    // Its message is kept as a string of its own, so it outlives them.
    return [judge](Scene& s, auto& args, const auto& result) {
        const std::string problem = judge(s, args, result);
        return problem + world().restore();
    };
}

// The valid call's world, with the process file, then its arguments.
template <class Make>
auto inWorld(Make make) {
    // begin comes before make, because make reads world().a, world().m or world().process. mark
    // comes after it, so that text written while the arguments are made, such as the log line of
    // the CTrcFileTrunc row, does not count as the call's.
    return [make](Scene& s) {
        world().begin();
        auto args = make(s);
        world().mark();
        return args;
    };
}

// A state: its name noted in the world, then the change.
template <class Args, class Change>
std::function<void(Scene&, Args&)> entering(std::string name, Change change) {
    // mark comes last because a change can write to the process file itself: makeStale opens a new
    // one with a banner. begin empties the state name again, so a name holds for one case only.
    return [name, change](Scene& s, Args& args) {
        change(s, args);
        world().state = name;
        world().mark();
    };
}

// F is deduced from r alone, since the Args type inside std::function takes no part in deduction.
// That is why callers can pass lambdas with auto parameters, which are turned into the right
// std::function here.
template <class F>
void addState(Routine<F>& r, const std::string& name, std::function<void(Scene&, typename Routine<F>::Args&)> change) {
    r.state(name, entering<typename Routine<F>::Args>(name, change));
}

// The states of handle argument I. A stream the trace does not know stays
// the world's to close, except where the routine closes it.
template <std::size_t I, class F>
Routine<F>& addHandleStates(Routine<F>& r, bool closesStreams = false) {
    using Args = typename Routine<F>::Args;
    using Handle = std::tuple_element_t<I, Args>;
    // Passes A's old address after the process file was closed, so the handle is not null but
    // belongs to nothing. The casts in these states are needed because CTrcCallHook takes a
    // CTRCADM* where the other routines take a FILE*.
    addState(r, "no process stream", [](Scene&, Args& args) {
        world().closeProcess();
        std::get<I>(args) = reinterpret_cast<Handle>(world().a);
    });
    // Unlike the state before, a process stream exists here. A line wrongly written through the
    // old handle would therefore show up in the new file.
    addState(r, "stale", [](Scene&, Args& args) {
        world().makeStale();
        std::get<I>(args) = reinterpret_cast<Handle>(world().a);
    });
    addState(r, "thread file closed", [](Scene&, Args& args) { std::get<I>(args) = reinterpret_cast<Handle>(world().closedThreadFile()); });
    // One byte past the start of A's entry: a test of the table's range alone would accept it,
    // while a test for the start of an entry does not.
    addState(r, "inside the table", [](Scene&, Args& args) {
        std::get<I>(args) = reinterpret_cast<Handle>(reinterpret_cast<char*>(world().a) + 1);
    });
    // With closesStreams the routine under test closes f itself, so the world gives it up first.
    // CTrcFileClose is the one row that asks for this.
    addState(r, "foreign stream", [closesStreams](Scene&, Args& args) {
        FILE* f = world().foreign();
        if (closesStreams) world().handedToTrace(f);
        std::get<I>(args) = reinterpret_cast<Handle>(f);
    });
    addState(r, "process stream", [](Scene&, Args& args) { std::get<I>(args) = reinterpret_cast<Handle>(world().process); });
    return r;
}

// The handle states in which a component handle is live: a thread file's
// handle stays a component after its file was closed.
bool componentState(FILE* h) {
    // live() is false in every named state, so the closed thread file has to be recognised by the
    // state's name. In that state the answer is true whatever h is, as the state put its own
    // handle into the argument.
    return world().live(h) || world().state == "thread file closed";
}
// The handle states that are no live handle: nothing is written through
// them, nothing changes.
bool deadState() {
    // The foreign stream and the process stream are left out on purpose: they are no component
    // handles either, but they are written to directly.
    return world().state == "stale" || world().state == "inside the table" || world().state == "no process stream";
}

// The size has to be above 2000, since CTrcActComps answers "illegal parameter" up to there. 2010
// leaves the real list.
std::string activeComponents() {
    char text[2010];
    return routine<decltype(CTrcActComps)>("CTrcActComps")(text, static_cast<int>(sizeof text));
}

// Compares number, order and levels at once, so a hook called twice fails as much as one not
// called. An empty list demands that no hook ran.
std::string hookCallsAre(const std::vector<int>& levels) {
    if (hookCalls() == levels) return "";
    std::string calls;
    for (int level : hookCalls()) calls += " " + std::to_string(level);
    return "the hook was called with [" + calls + " ]";
}

// The blanks between "A  " and "***LOG" of a log line through hdl, or -1
// when no line was written.
int indentationOf(FILE* hdl) {
    // Measures by writing a real log line through hdl and keeps a mark of its own, so
    // world().before stays as it was. In "A  ***LOG" the log starts at offset 3 and the result is
    // 0; with two steps it starts at 7, which gives 4. The 3 is the length of "A  ", so this works
    // for component A only.
    const std::string before = world().processText();
    routine<void(FILE*, const char*, const char*, ...)>("DpELogErr")(hdl, "IND", "x");
    const std::string line = world().processText().substr(before.size());
    const std::size_t head = line.find("A  ");
    const std::size_t log = line.find("***LOG");
    if (head == std::string::npos || log == std::string::npos) return -1;
    return static_cast<int>(log - head - 3);
}

// The indentation n steps give: two blanks a step, as far as the head's
// room allows.
std::string indentationIs(FILE* hdl, long long steps) {
    // A negative number of steps counts as 0. Below 40 steps the number of blanks must be exact: 2
    // steps give 4. From 40 on the head's room cuts the indentation, so 80 blanks or more are
    // enough. The -1 for a line that was not written fails in both branches.
    const long long clamped = std::clamp<long long>(steps, 0, INT_MAX);
    const int blanks = indentationOf(hdl);
    if (clamped < 40) return blanks == 2 * clamped ? "" : "indentation of " + std::to_string(blanks) + " blanks, expected " + std::to_string(2 * clamped);
    return blanks >= 80 ? "" : "indentation of " + std::to_string(blanks) + " blanks for " + std::to_string(clamped) + " steps";
}

// The program header as the contract lays it out.
std::string headerText(char letter, int relno, int patchlevel, int patchno, int intno, const char* sysno, const char* sid,
                       const char* profile) {
    // Letter 0 stands for a handle without prefix. Otherwise each line starts with the letter and
    // a blank, the empty last line too, as in "M relno      720". A null sysno, sid or profile
    // drops its line entirely instead of leaving the value empty.
    const std::string p = letter != 0 ? std::string(1, letter) + " " : "";
    std::string text;
    if (sysno != nullptr) text += p + "sysno      " + sysno + "\n";
    if (sid != nullptr) text += p + "sid        " + sid + "\n";
    text += p + "systemid   390 (AMD/Intel x86_64 with Linux)\n";
    text += p + "relno      " + std::to_string(relno) + "\n";
    text += p + "patchlevel " + std::to_string(patchlevel) + "\n";
    text += p + "patchno    " + std::to_string(patchno) + "\n";
    text += p + "intno      " + std::to_string(intno) + "\n";
    text += p + "make       multithreaded, ASCII, 64 bit, optimized\n";
    if (profile != nullptr) text += p + "profile    " + profile + "\n";
    // The routine runs in this same process, so the pid it prints has to be the one read here.
    text += p + "pid        " + std::to_string(::getpid()) + "\n" + p + "\n";
    return text;
}

// A header through hdl: M (level 3) writes it with its letter, A (level 1,
// below the entry level 2) and a handle that is no live entry do not, the
// process stream and a thread file's handle write it without prefix.
std::string headerWritten(FILE* hdl, int result, int relno, int patchlevel, int patchno, int intno,
                          const char* sysno, const char* sid, const char* profile) {
    const std::string added = world().added();
    // A is refused because its level 1 lies below EntLev, which is 2. M passes with its level 3. A
    // refusal needs both the -1 and an untouched process file.
    if (deadState() || (world().live(hdl) && hdl == world().a))
        return result == -1 && added.empty() ? "" : "a header through a handle that may not write";
    if (result != 0) return "-1 for a handle that writes";
    if (world().live(hdl)) {
        const std::string expected = headerText('M', relno, patchlevel, patchno, intno, sysno, sid, profile);
        return added == expected ? "" : "not the header: " + added;
    }
    if (world().state == "process stream" || world().state == "thread file closed") {
        const std::string expected = headerText(0, relno, patchlevel, patchno, intno, sysno, sid, profile);
        return added == expected ? "" : "not the header: " + added;
    }
    // Reached with a foreign stream or a null handle. The result must be 0, but the header belongs
    // elsewhere, so the process file has to stay as it was.
    return added.empty() ? "" : "the header went to the process file";
}

// A log line through a handle: written by a live component, the process
// stream and a thread file's handle, not by a handle that is no entry.
std::string logLineWritten(FILE* hdl, const std::string& line) {
    const std::string added = world().added();
    if (componentState(hdl) || world().state == "process stream") {
        // A live component puts its letter and two blanks before the log mark. The process stream
        // and the handle of a closed thread file give the mark alone.
        const std::string head = world().live(hdl) ? std::string(1, hdl == world().a ? 'A' : 'M') + "  ***LOG " : "***LOG ";
        return contains(added, head) && contains(added, line) ? "" : "no log line: " + added;
    }
    // Covers the dead handles, the foreign stream and null. Only the process file is looked at:
    // what a foreign stream received is not judged here.
    return contains(added, "***LOG") ? "a log line through " + world().state : "";
}

Rows processFileRows() {
    auto init = Routine<decltype(CTrcInit)>("CTrcInit")
                    .valid([](Scene& s) {
                        // CTrcInit is itself the routine under test, so it has to find a trace
                        // without a process stream. The world gives only the directory and the
                        // path.
                        world().begin(false);
                        return std::tuple{static_cast<const char*>(s.text(world().processPath())), 1, 2};
                    })
                    .check(restoring([](Scene&, auto& args, FILE* fp) {
                        const char* file = std::get<0>(args);
                        const int level = std::get<2>(args);
                        FILE* process = processStream();
                        if (world().state == "process stream") {
                            // A second file is the caller's; the process stream and level stay.
                            const std::string banner = contentsOf(world().processPath());
                            // The second stream belongs to the caller, here the check, so it is
                            // closed here. The three tests leave out standard error, a failed open
                            // and the process stream, which restore closes through the trace.
                            if (fp != stderr && fp != nullptr && fp != process) std::fclose(fp);
                            if (process != world().process) return std::string("a second file replaced the process stream");
                            if (variable<int>("ct_level") != 2) return std::string("a second file changed ct_level");
                            return contains(banner, "trc file: \"trace\", trc level: 2") ? std::string() : "no banner in the second file";
                        }
                        if (process != fp) return std::string("the opened stream is not the process stream");
                        if (variable<int>("ct_level") != level) return std::string("ct_level is not the level");
                        // With a null name the trace falls back to standard error. No file exists
                        // then, so the banner cannot be checked.
                        if (file == nullptr) return fp == stderr ? std::string() : "no standard error for a null name";
                        const std::string banner = "trc file: \"trace\", trc level: " + std::to_string(level) + ", release: \"720\"\n";
                        return contains(contentsOf(file), banner) ? std::string() : "no banner in the file";
                    }));
    addState(init, "process stream", [](Scene&, auto& args) {
        // The first file gets a name of its own, so that the tested call opens "trace" as the
        // second one and the two banners cannot be mixed up.
        world().process = routine<decltype(CTrcInit)>("CTrcInit")(world().path("first").c_str(), 1, 2);
        // 7 differs from the 2 already set, so a call that wrongly took over the level shows in
        // ct_level. The banner of the second file must read level 2 as well.
        std::get<2>(args) = 7;
    });

    auto setFp = Routine<decltype(CTrcSetFp)>("CTrcSetFp")
                     .valid([](Scene&) {
                         world().begin(false);
                         return std::tuple{world().foreign(), 2};
                     })
                     .check(restoring([](Scene&, auto& args, FILE* result) {
                         FILE* stream = std::get<0>(args);
                         FILE* process = processStream();
                         if (result != stream) return std::string("not the stream given");
                         if (variable<int>("ct_level") != std::get<1>(args)) return std::string("ct_level is not the level");
                         // Returns before handedToTrace is reached: the trace kept its first
                         // stream, so the one passed in stays with the world and is closed by
                         // restore.
                         if (world().state == "process stream")
                             return process == world().process ? std::string() : "the process stream was replaced";
                         if (stream == nullptr) return process == nullptr ? std::string() : "a process stream from null";
                         // The trace took the stream: it closes it with the process file.
                         world().handedToTrace(stream);
                         return process == stream ? std::string() : "the stream is not the process stream";
                     }));
    addState(setFp, "process stream", [](Scene&, auto&) {
        world().process = routine<decltype(CTrcInit)>("CTrcInit")(world().processPath().c_str(), 1, 2);
    });

    auto open = Routine<decltype(CTrcOpen)>("CTrcOpen")
                    .valid([](Scene& s) {
                        world().begin(false);
                        return std::tuple{static_cast<const char*>(s.text(world().path("opened"))), static_cast<const char*>(s.text("w"))};
                    })
                    .check(restoring([](Scene&, auto& args, FILE* fp) {
                        const char* name = std::get<0>(args);
                        const char* mode = std::get<1>(args);
                        if (fp == nullptr) return std::string("a null stream");
                        if (name == nullptr) return fp == stderr ? std::string() : "no standard error for a null name";
                        // The name points into a fresh directory, so reading finds nothing to
                        // open. A null mode is expected to end the same way, with standard error
                        // as the result.
                        if (mode == nullptr || mode[0] == 'r') {
                            // Nothing to read: the open fails, no file is made.
                            if (fp != stderr) return std::string("a stream for a file that cannot be opened");
                            return std::filesystem::exists(name) ? "a failed open left a file behind" : std::string();
                        }
                        if (fp == stderr) return std::string("standard error for a file that opens");
                        // The returned stream is the caller's. Closing it first also flushes it,
                        // so the banner is in the file when it is read. The banner shows level 0
                        // because this world was begun without setting a level.
                        std::fclose(fp);
                        return contains(contentsOf(name), "trc file: \"opened\", trc level: 0") ? std::string() : "no banner in the file";
                    }));
    addState(open, "read mode", [](Scene& s, auto& args) { std::get<1>(args) = static_cast<const char*>(s.text("r")); });

    auto trunc = Routine<decltype(CTrcFileTrunc)>("CTrcFileTrunc")
                     .valid(inWorld([](Scene&) {
                         // Puts a line into the process file beforehand, so that an empty file
                         // afterwards can only come from the truncation.
                         routine<void(FILE*, const char*, const char*, ...)>("DpELogErr")(world().a, "TRU", "text");
                         return std::tuple{world().a};
                     }))
                     .check(restoring([](Scene&, auto& args, int result) {
                         FILE* hdl = std::get<0>(args);
                         if (world().state == "read-only stream") return result == -1 ? std::string() : "0 for a stream that cannot be truncated";
                         if (result != 0) return std::string("-1 without a failed truncation");
                         const std::string text = world().processText();
                         // Truncating through a component or the process stream empties the
                         // process file. With another handle the routine still returns 0, but the
                         // text must remain. Without a process stream the text is empty anyway, so
                         // that case is left out.
                         if (componentState(hdl) || world().state == "process stream")
                             return text.empty() ? std::string() : "the process file was not truncated";
                         return text.empty() && world().process != nullptr ? "the process file was truncated through " + world().state : std::string();
                     }));
    addHandleStates<0>(trunc);
    addState(trunc, "read-only stream", [](Scene&, auto& args) {
        // A stream opened for reading from /proc cannot be truncated, which makes the call fail
        // without any special setup. The world closes it.
        FILE* f = std::fopen("/proc/self/cmdline", "r");
        world().streams.push_back(f);
        std::get<0>(args) = f;
    });

    auto close = Routine<decltype(CTrcFileClose)>("CTrcFileClose")
                     .valid(inWorld([](Scene&) { return std::tuple{world().process}; }))
                     .check(restoring([](Scene&, auto& args, int result) {
                         FILE* hdl = std::get<0>(args);
                         FILE* process = processStream();
                         if (result != 0) return std::string("not 0");
                         // world().process still holds the value from before the call and is only
                         // compared, not used as a stream. The null test comes first so that a
                         // null handle does not count as equal to a missing process stream.
                         const bool closesProcess = world().process != nullptr && (hdl == world().process || componentState(hdl));
                         if (!closesProcess)
                             return world().process == nullptr || process == world().process ? std::string() : "the process stream went";
                         if (process != nullptr) return std::string("the process stream is still there");
                         // Every component handle is stale now.
                         return registered(world().m) ? "a component survived" : std::string();
                     }));
    // CTrcFileClose closes a stream it does not know, so the world must not close it again.
    addHandleStates<0>(close, true);
    return {init, setFp, open, trunc, close};
}

Rows threadFileRows() {
    auto open = Routine<decltype(CTrcThrOpen)>("CTrcThrOpen")
                    .valid(inWorld([](Scene& s) { return std::tuple{static_cast<const char*>(s.text(world().path("thread"))), 1, 2}; }))
                    .check(restoring([](Scene&, auto& args, FILE* handle) {
                        const char* file = std::get<0>(args);
                        if (handle == nullptr) return std::string("no handle");
                        // Handed to the world at once, before the first return that could leave
                        // the file open. restore closes it ahead of the process file.
                        world().threads.push_back(handle);
                        const int level = routine<decltype(CTrcThrGetTraceLevel)>("CTrcThrGetTraceLevel")(handle);
                        // The row passes level 2, and yet the thread reads INT_MAX: a thread has
                        // no level of its own until CTrcThrSetTraceLevel gives it one. The
                        // CTrcThrGetTraceLevel row expects the same number for components.
                        if (level != INT_MAX) return "thread level " + std::to_string(level);
                        if (file == nullptr) return std::string();
                        if (!contains(contentsOf(file), "trc file: \"thread\"")) return std::string("no banner in the thread file");
                        if (world().state == "no process stream") return std::string();
                        // The thread's component lines go to its own file.
                        const std::string before = world().processText();
                        // The line goes through the process-wide handle A, not through the
                        // thread's handle. While the thread has a file of its own, it must land
                        // there and leave the process file unchanged.
                        routine<void(FILE*, const char*, const char*, ...)>("DpELogErr")(world().a, "THR", "x");
                        if (world().processText() != before) return std::string("a line of the thread went to the process file");
                        return contains(contentsOf(file), "A  ***LOG THR=> x") ? std::string() : "no line in the thread file";
                    }));
    addState(open, "no process stream", [](Scene&, auto&) { world().closeProcess(); });

    auto close = Routine<decltype(CTrcThrClose)>("CTrcThrClose")
                     .valid(inWorld([](Scene&) {
                         FILE* handle = routine<decltype(CTrcThrOpen)>("CTrcThrOpen")(world().path("thread").c_str(), 1, 2);
                         // Closed by the world where the case leaves it open.
                         world().threads.push_back(handle);
                         // After a successful call restore closes the handle once more. That
                         // second CTrcThrClose answers -1, as the state "thread file closed"
                         // expects, and changes nothing the next case sees.
                         return std::tuple{handle};
                     }))
                     .check(restoring([](Scene&, auto& args, int result) {
                         FILE* hdl = std::get<0>(args);
                         if (world().state.empty() && hdl != nullptr) {
                             if (result != 0) return std::string("the thread file was not closed");
                             // With the thread's file closed, the same handle A has to write to
                             // the process file again, so this line is looked for in what was
                             // added since the mark.
                             routine<void(FILE*, const char*, const char*, ...)>("DpELogErr")(world().a, "THC", "x");
                             return contains(world().added(), "A  ***LOG THC=> x") ? std::string() : "the thread's lines do not go to the process file";
                         }
                         if (result != -1) return std::string("0 for a handle without a thread file");
                         if (world().process == nullptr) return std::string();
                         // A component without a file is "illegal", any other handle "wrong".
                         const char* message = world().state == "thread file closed" ? "CTrcThrClose: illegal handle" : "CTrcThrClose: wrong handle";
                         return contains(world().added(), message) ? std::string() : std::string("no message ") + message;
                     }));
    addHandleStates<0>(close);

    auto setLevel = Routine<decltype(CTrcThrSetTraceLevel)>("CTrcThrSetTraceLevel")
                        .valid(inWorld([](Scene&) { return std::tuple{world().a, 5}; }))
                        .check(restoring([](Scene&, auto& args, int result) {
                            FILE* hdl = std::get<0>(args);
                            // The process stream and a foreign stream are refused as well: a
                            // thread's level can be set through a component handle only.
                            if (!componentState(hdl)) return result == -1 ? std::string() : "0 for a handle that is no component";
                            if (result != 0) return std::string("-1 for a component");
                            const int level = routine<decltype(CTrcThrGetTraceLevel)>("CTrcThrGetTraceLevel")(hdl);
                            return level == std::get<1>(args) ? std::string() : "the thread's level reads " + std::to_string(level);
                        }))
                        // Thread-specific levels, once on, stay on for the process.
                        .ownProcess();
    addHandleStates<0>(setLevel);

    auto getLevel = Routine<decltype(CTrcThrGetTraceLevel)>("CTrcThrGetTraceLevel")
                        .valid(inWorld([](Scene&) { return std::tuple{world().a}; }))
                        .check(restoring([](Scene&, auto& args, int result) {
                            // No level was set for the thread in this world, so a component reads
                            // INT_MAX. Every other kind of handle, null and the process stream
                            // included, reads -1.
                            const int expected = componentState(std::get<0>(args)) ? INT_MAX : -1;
                            return result == expected ? std::string() : "the level reads " + std::to_string(result);
                        }));
    addHandleStates<0>(getLevel);
    return {open, close, setLevel, getLevel};
}

// A component registered by CTrcNewComp or CTrcLastComp: 0 and its handle,
// its level (3 for M, else 1) as far as ct_level 2 lets it act, its hook
// called once with that level; -1 with standard error as the handle without
// process stream or with the table full, -1 with null once registration is
// closed.
std::string judgeRegistration(char letter, FILE** out, CT_HOOK_FUNC hook, int result) {
    const std::string& state = world().state;
    // The two failures differ in the handle they leave behind: null once registration is closed,
    // standard error without a process stream or with a full table.
    if (state == "registration closed") return result == -1 && *out == nullptr ? "" : "registered after the last component";
    if (state == "no process stream" || state == "table full")
        return result == -1 && *out == stderr ? "" : "no -1 with standard error (" + state + ")";
    if (result != 0 || !registered(*out)) return "not registered";
    int level = -1;
    routine<decltype(CTrcGetParam)>("CTrcGetParam")(*out, CTP_LEVEL, &level);
    // The letter is folded to upper case first, because M's level 3 applies to 'm' as well. For
    // 'b' the stored level is 1 and so is the effective one; for 'm' it is 3, which ct_level 2
    // lowers to 2.
    const int stored = (letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter) == 'M' ? 3 : 1;
    const int effective = std::min(stored, 2);
    if (level != effective) return "level " + std::to_string(level) + ", expected " + std::to_string(effective);
    return hookCallsAre(hook != nullptr ? std::vector<int>{effective} : std::vector<int>{});
}

// CTrcNewComp and CTrcLastComp take the same arguments and register in the same way, so they share
// one row. last adds the one difference, that no component can follow.
template <class F>
Routine<F> registration(const char* name, bool last) {
    auto r = Routine<F>(name)
                 .valid(inWorld([](Scene& s) { return std::tuple{'b', s.pointers<FILE>(1), CT_HOOK_FUNC{recordingHook}}; }))
                 .check(restoring([last](Scene&, auto& args, int result) {
                     FILE** out = std::get<1>(args);
                     std::string problem = judgeRegistration(std::get<0>(args), out, std::get<2>(args), result);
                     // Tried only in the world without a state, where the registration went
                     // through. The attempt must give -1 and leave the handle null, the sign of
                     // closed registration.
                     if (problem.empty() && last && world().state.empty()) {
                         FILE* another = nullptr;
                         if (routine<decltype(CTrcNewComp)>("CTrcNewComp")('c', &another, nullptr) != -1 || another != nullptr)
                             problem = "a component registered after the last one";
                     }
                     return problem;
                 }))
                 .nullUndefined(1, kOutHandle);
    addState(r, "no process stream", [](Scene&, auto&) { world().closeProcess(); });
    addState(r, "registration closed", [](Scene&, auto&) {
        FILE* closing = nullptr;
        routine<decltype(CTrcLastComp)>("CTrcLastComp")('l', &closing, nullptr);
    });
    addState(r, "table full", [](Scene&, auto&) {
        // Registers until the table refuses, so the row does not depend on the table's size. The
        // null hook keeps these registrations out of hookCalls().
        FILE* h = nullptr;
        while (routine<decltype(CTrcNewComp)>("CTrcNewComp")('f', &h, nullptr) == 0) {
        }
    });
    return r;
}

Rows componentRows() {
    auto callHook = Routine<decltype(CTrcCallHook)>("CTrcCallHook")
                        .valid(inWorld([](Scene&) { return std::tuple{reinterpret_cast<CTRCADM*>(world().a)}; }))
                        .check(restoring([](Scene&, auto& args, const auto&) {
                            // A null entry stands for all components, so the hooks run for A and
                            // then for M, whose level 3 is lowered to 2.
                            CTRCADM* entry = std::get<0>(args);
                            // A at level 1, M at 3 as far as ct_level 2 lets it.
                            if (world().state.empty())
                                return hookCallsAre(entry == nullptr ? std::vector<int>{1, 2} : std::vector<int>{1});
                            // A thread file's entry has no hook; a pointer that is no
                            // entry calls none: not a forgotten component's, and
                            // never reads outside the table.
                            return hookCallsAre({});
                        }));
    addHandleStates<0>(callHook);

    auto sw = Routine<decltype(CTrcSwitch)>("CTrcSwitch")
                  .valid(inWorld([](Scene& s) {
                      return std::tuple{static_cast<const char*>(s.text("a")), 3, -1, s.pointers<char>(1), s.filled<int>(1)};
                  }))
                  .check(restoring([](Scene&, auto& args, int result) {
                      const char* text = std::get<0>(args);
                      const int mode = std::get<1>(args);
                      const int level = std::get<2>(args);
                      char** previous = std::get<3>(args);
                      int* previousLevel = std::get<4>(args);
                      if (world().state == "no process stream") return result == -1 ? std::string() : "0 without a process stream";
                      // A failure is accepted only when a text was given and the low seven bits of
                      // the mode are not 3. Mode 0x83 still counts as 3 here, because bit 0x80 is
                      // masked out.
                      if (result != 0) return text != nullptr && (mode & 0x7f) != 3 ? std::string() : "-1 for a valid switch";
                      // The previous setting is the one begin made: all components on, with A
                      // named separately because of its level 1.
                      if (previous != nullptr && std::string(*previous) != "All, a") return "previous components " + std::string(*previous);
                      if (previousLevel != nullptr && *previousLevel != 2) return std::string("previous level not 2");
                      // With bit 0x80 set the level is not expected to change, and a negative
                      // level means that ct_level stays. So only the remaining calls are held to
                      // the level given.
                      if ((mode & 0x80) == 0 && level >= 0 && variable<int>("ct_level") != level) return std::string("ct_level is not the level");
                      // Changed arguments end here, judged by the result, the previous values and
                      // the level alone. The exact component list below holds for the valid call.
                      if (text == nullptr || std::string(text) != "a" || mode != 3 || level != -1) return std::string();
                      // Only A named, exactly: A at 1, M off; the setting printed.
                      if (activeComponents() != "a") return "active components " + activeComponents();
                      if (variable<int>("ct_level") != 2) return std::string("ct_level changed");
                      return contains(world().processText(), "*  ACTIVE TRACE COMPONENTS      a\n*\n") ? std::string() : "the setting was not printed";
                  }));
    addState(sw, "no process stream", [](Scene&, auto&) { world().closeProcess(); });

    auto active = Routine<decltype(CTrcActComps)>("CTrcActComps")
                      .valid(inWorld([](Scene& s) { return std::tuple{s.filled<char>(2011), 2010}; }))
                      .check(restoring([](Scene&, auto& args, char* text) {
                          char* buffer = std::get<0>(args);
                          const int size = std::get<1>(args);
                          // Sizes up to 2000 get the error text, cut to the buffer with its null:
                          // size 8 gives "illegal" and size 1 gives "". With 0 or less there is no
                          // room at all, so the full 17 characters come back and need not lie in
                          // the caller's buffer.
                          if (size <= 2000) {
                              // Cut to the buffer, or the whole text when there is no room.
                              const std::string illegal = std::string("illegal parameter").substr(0, size > 0 ? static_cast<std::size_t>(size) - 1 : 17);
                              if (text == nullptr || std::string(text) != illegal)
                                  return std::string("not \"illegal parameter\" for a small buffer");
                              return size > 0 && text != buffer ? "not the buffer" : std::string();
                          }
                          if (text != buffer) return std::string("not the buffer");
                          // Without a process stream no component is registered, so there is no
                          // exception to name and the answer is a plain "all" in lower case.
                          const std::string expected = world().state == "no process stream" ? "all" : "All, a";
                          return std::string(text) == expected ? std::string() : "active components " + std::string(text);
                      }))
                      .nullUndefined(0, kActiveBuffer)
                      .bounds(1, kPastTheBuffer);
    addState(active, "no process stream", [](Scene&, auto&) { world().closeProcess(); });

    auto print = Routine<decltype(CTrcPrintAct)>("CTrcPrintAct")
                     .valid(inWorld([](Scene&) { return std::tuple{}; }))
                     .check(restoring([](Scene&, auto&, int result) {
                         if (world().state == "no process stream") return result == -1 ? std::string() : "0 without a process stream";
                         const std::string expected = "*\n*  ACTIVE TRACE LEVEL           2\n*  ACTIVE TRACE COMPONENTS      All, a\n*\n";
                         return result == 0 && contains(world().processText(), expected) ? std::string() : "the setting was not printed";
                     }));
    addState(print, "no process stream", [](Scene&, auto&) { world().closeProcess(); });

    return {registration<decltype(CTrcNewComp)>("CTrcNewComp", false), registration<decltype(CTrcLastComp)>("CTrcLastComp", true),
            callHook, sw, active, print};
}

Rows parameterRows() {
    // The wrapper fixes the third argument as an int, which is the type a level is passed with, so
    // the row has a plain signature to vary.
    auto set = Routine<int(FILE*, CTRC_PAR, int)>(
                   "CTrcSetParam", [](FILE* h, CTRC_PAR key, int value) { return routine<decltype(CTrcSetParam)>("CTrcSetParam")(h, key, value); })
                   .valid(inWorld([](Scene&) { return std::tuple{world().a, CTP_LEVEL, 3}; }))
                   .check(restoring([](Scene&, auto& args, int result) {
                       FILE* hdl = std::get<0>(args);
                       const CTRC_PAR key = std::get<1>(args);
                       const int value = std::get<2>(args);
                       // This local hides the function processStream() for the rest of the check.
                       const bool processStream = world().state == "process stream";
                       if (!componentState(hdl) && !processStream) return result == -1 ? std::string() : "0 for a handle that is neither";
                       if (key != CTP_LEVEL) return result == -1 ? std::string() : "0 for a key that is not set";
                       if (result != 0) return std::string("-1 for a level");
                       if (!contains(world().processText(), "* SWITCH TRC-LEVEL to " + std::to_string(value) + "\n"))
                           return std::string("the switch was not written");
                       if (processStream) {
                           // Setting the level on the process stream moves ct_level, and both
                           // hooks hear of it with their own level capped by the new one. Value 3
                           // gives 1 and 3, value 2 gives 1 and 2, value 0 gives 0 twice.
                           if (variable<int>("ct_level") != value) return std::string("ct_level is not the value");
                           return hookCallsAre({std::min(1, value), std::min(3, value)});
                       }
                       if (world().state == "thread file closed") return hookCallsAre({});
                       int level = -1;
                       routine<decltype(CTrcGetParam)>("CTrcGetParam")(hdl, CTP_LEVEL, &level);
                       // A component's new level is read back capped by ct_level, which is still
                       // 2: setting 3 reads as 2. The hook gets the capped number too, and only
                       // this component's hook runs.
                       if (level != std::min(value, 2)) return "the component's level reads " + std::to_string(level);
                       return hookCallsAre({std::min(value, 2)});
                   }));
    addHandleStates<0>(set);

    auto get = Routine<decltype(CTrcGetParam)>("CTrcGetParam")
                   .valid(inWorld([](Scene& s) { return std::tuple{world().a, CTP_LEVEL, static_cast<void*>(s.filled<FILE*>(1))}; }))
                   .check(restoring([](Scene&, auto& args, int result) {
                       FILE* hdl = std::get<0>(args);
                       const CTRC_PAR key = std::get<1>(args);
                       void* out = std::get<2>(args);
                       // The handle plays no part for this key: stale, foreign or null, the answer
                       // depends only on whether there is a process stream.
                       if (key == CTP_FILEP) {
                           if (world().process == nullptr) return result == -1 ? std::string() : "0 without a process stream";
                           return result == 0 && *static_cast<FILE**>(out) == world().process ? std::string() : "not the process stream";
                       }
                       if (key != CTP_LEVEL) return result == -1 ? std::string() : "0 for an unknown key";
                       if (world().process == nullptr) return result == -1 ? std::string() : "0 without a process stream";
                       if (result != 0) return std::string("-1 for a level");
                       const int level = *static_cast<int*>(out);
                       // A handle that is not a live component gets the process level 2 and no
                       // error. M gives 2 as well, because its stored 3 is capped.
                       const int expected = world().live(hdl) ? (hdl == world().a ? 1 : 2) : 2;
                       return level == expected ? std::string() : "the level reads " + std::to_string(level);
                   }))
                   .nullUndefined(2, kResultAddress);
    addHandleStates<0>(get);

    auto logging = Routine<decltype(CTrcGetLoggingInfo)>("CTrcGetLoggingInfo")
                       .valid([](Scene& s) {
                           world().begin(false);
                           return std::tuple{static_cast<const char*>(s.text("on, 10 m, global=on")), s.filled<ctrc_logging_info>(1, 0)};
                       })
                       .check(restoring([](Scene&, auto& args, int result) {
                           const char* text = std::get<0>(args);
                           const ctrc_logging_info* info = std::get<1>(args);
                           if (text == nullptr) return result == -1 ? std::string() : "0 for a null text";
                           if (world().state == "no unit") return result == -1 ? std::string() : "0 for a size without unit";
                           if (result != 0) return std::string("-1 for a valid setting");
                           if (info == nullptr) return std::string();
                           // The state sets active beforehand, so the call has to clear it to
                           // pass. max_filesize was filled with 0 and must still be 0.
                           if (world().state == "off") return !info->active && info->max_filesize == 0 ? std::string() : "OFF changed more than active";
                           // "10 m" is 10 * 1024 * 1024 = 10485760 bytes. The lower-case "on" here
                           // and the upper-case "OFF" and "ON" in the states show that case does
                           // not matter.
                           return info->active && info->max_filesize == 10485760 && info->global_reset ? std::string() : "not 10 MB with global reset";
                       }));
    addState(logging, "off", [](Scene& s, auto& args) {
        std::get<0>(args) = static_cast<const char*>(s.text("OFF"));
        std::get<1>(args)->active = true;
    });
    addState(logging, "no unit", [](Scene& s, auto& args) { std::get<0>(args) = static_cast<const char*>(s.text("ON 5")); });
    return {set, get, logging};
}

Rows indentationRows() {
    const auto global = [](const char* name) {
        // Component A starts at 0: set and changed by n give the same steps.
        return Routine<int(int)>(name)
            .valid(inWorld([](Scene&) { return std::tuple{2}; }))
            .check(restoring([](Scene&, auto& args, int result) {
                return result == 0 ? indentationIs(world().a, std::get<0>(args)) : "not 0";
            }));
    };
    const auto handle = [](const char* name) {
        auto r = Routine<int(FILE*, int)>(name)
                     .valid(inWorld([](Scene&) { return std::tuple{world().a, 2}; }))
                     .check(restoring([](Scene&, auto& args, int result) {
                         FILE* hdl = std::get<0>(args);
                         if (result != 0) return std::string("not 0");
                         // The effect is measured by a log line through A. Without a process
                         // stream, or once A is stale, there is nothing to measure, and the result
                         // 0 is all that is judged.
                         if (world().process == nullptr || !registered(world().a)) return std::string();
                         // Only the handle's own component moves.
                         return indentationIs(world().a, world().live(hdl) && hdl == world().a ? std::get<1>(args) : 0);
                     }));
        addHandleStates<0>(r);
        return r;
    };
    return {global("CTrcSetGlobalIndent"), global("CTrcChangeGlobalIndent"), handle("CTrcSetHdlIndent"), handle("CTrcChangeHdlIndent")};
}

Rows headerRows() {
    auto ext2 = Routine<decltype(CTrcPrintPgmHeaderExt2)>("CTrcPrintPgmHeaderExt2")
                    .valid(inWorld([](Scene& s) {
                        // M is the handle here because its level reaches the entry level. With A
                        // the valid call would be refused and no header could be compared.
                        return std::tuple{world().m, 720, 1, 2, 3, static_cast<const char*>(s.text("001")), static_cast<const char*>(s.text("KLD")),
                                          static_cast<const char*>(s.text("prof"))};
                    }))
                    .check(restoring([](Scene&, auto& args, int result) {
                        const auto& [hdl, relno, patchlevel, patchno, intno, sysno, sid, profile] = args;
                        return headerWritten(hdl, result, relno, patchlevel, patchno, intno, sysno, sid, profile);
                    }));
    auto ext = Routine<decltype(CTrcPrintPgmHeaderExt)>("CTrcPrintPgmHeaderExt")
                   .valid(inWorld([](Scene& s) {
                       return std::tuple{world().m, 720, 1, 2, 3, static_cast<const char*>(s.text("001")), static_cast<const char*>(s.text("KLD"))};
                   }))
                   .check(restoring([](Scene&, auto& args, int result) {
                       const auto& [hdl, relno, patchlevel, patchno, intno, sysno, sid] = args;
                       // The shorter variants have no profile, and the plain one no sysno and sid
                       // either. Null in those places makes headerText leave the lines out, so a
                       // stray line fails the comparison.
                       return headerWritten(hdl, result, relno, patchlevel, patchno, intno, sysno, sid, nullptr);
                   }));
    auto plain = Routine<decltype(CTrcPrintPgmHeader)>("CTrcPrintPgmHeader")
                     .valid(inWorld([](Scene&) { return std::tuple{world().m, 720, 1, 2, 3}; }))
                     .check(restoring([](Scene&, auto& args, int result) {
                         const auto& [hdl, relno, patchlevel, patchno, intno] = args;
                         return headerWritten(hdl, result, relno, patchlevel, patchno, intno, nullptr, nullptr, nullptr);
                     }));
    addHandleStates<0>(ext2);
    addHandleStates<0>(ext);
    addHandleStates<0>(plain);
    return {ext2, ext, plain};
}

Rows logLineRows() {
    using Variadic = void(FILE*, const char*, const char*, ...);
    // The wrapper always passes 7 behind the format. "value %d" uses it, and a format without a
    // conversion ignores it, as printf's rules allow.
    auto err = Routine<void(FILE*, const char*, const char*)>(
                   "DpELogErr", [](FILE* h, const char* id, const char* fmt) { routine<Variadic>("DpELogErr")(h, id, fmt, 7); })
                   .valid(inWorld([](Scene& s) {
                       return std::tuple{world().a, static_cast<const char*>(s.text("XYZ")), static_cast<const char*>(s.text("value %d"))};
                   }))
                   .check(restoring([](Scene&, auto& args, const auto&) {
                       const char* id = std::get<1>(args);
                       const std::string line = std::string(id != nullptr ? id : "") + "=> value 7 [";
                       return logLineWritten(std::get<0>(args), id != nullptr ? line : "=> value 7 [");
                   }))
                   .nullUndefined(2, kLikeTheCLibrary);
    addHandleStates<0>(err);

    // DpELog and DpELogFun write through tf, here the process file.
    const auto toTf = [](auto make) {
        return inWorld([make](Scene& s) {
            // tf can be set only now, after begin has opened the process file. restore sets it
            // back to null, because the stream is gone by then.
            variable<FILE*>("tf") = world().process;
            return make(s);
        });
    };
    const auto judgeTf = [](const std::string& line) {
        // Without tf the line goes to standard error, not the process file.
        if (world().state == "no tf") return contains(world().processText(), "***LOG") ? "a log line in the process file" : std::string();
        // The whole file is searched, not just the added part, as nothing in these rows' setup
        // writes a log line. With an empty line text the check asks only that some log line was
        // written.
        return contains(world().processText(), "***LOG " + line) ? std::string() : "no log line: " + world().processText();
    };
    auto log = Routine<void(const char*, const char*)>(
                   "DpELog", [](const char* id, const char* fmt) { routine<void(const char*, const char*, ...)>("DpELog")(id, fmt, "b"); })
                   .valid(toTf([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("XYZ")), static_cast<const char*>(s.text("a  %s"))}; }))
                   .check(restoring([judgeTf](Scene&, auto& args, const auto&) {
                       const char* id = std::get<0>(args);
                       // Runs of blanks shrink to one.
                       return judgeTf(id != nullptr ? "XYZ=> a b [" : "");
                   }))
                   .nullUndefined(1, kLikeTheCLibrary);
    addState(log, "no tf", [](Scene&, auto&) { variable<FILE*>("tf") = nullptr; });

    auto fun = Routine<void(const char*, const char*, const char*, const char*)>(
                   "DpELogFun",
                   [](const char* id, const char* function, const char* reason, const char* fmt) {
                       routine<void(const char*, const char*, const char*, const char*, ...)>("DpELogFun")(id, function, reason, fmt, "b");
                   })
                   .valid(toTf([](Scene& s) {
                       return std::tuple{static_cast<const char*>(s.text("XYZ")), static_cast<const char*>(s.text("fun")),
                                         static_cast<const char*>(s.text("why")), static_cast<const char*>(s.text("a  %s"))};
                   }))
                   .check(restoring([judgeTf](Scene&, auto& args, const auto&) {
                       const auto& [id, function, reason, fmt] = args;
                       (void)fmt;
                       if (id == nullptr || function == nullptr || reason == nullptr) return judgeTf("");
                       return judgeTf("XYZ=> fun, why (a b) [");
                   }))
                   .nullUndefined(3, kLikeTheCLibrary);
    addState(fun, "no tf", [](Scene&, auto&) { variable<FILE*>("tf") = nullptr; });
    return {err, log, fun};
}

// The system-log hooks of the sweep installed, and the saved location
// every record carries.
void installSystemLog() {
    // Has to run after begin: a begin that finds an unrestored world restores it first, and that
    // takes the hooks out again. The copy of the location includes its terminating null.
    routine<decltype(CTrcHookRslg)>("CTrcHookRslg")(parameterWriter, recordWriter, fixedCopy);
    std::memcpy(exported<char>("savloc"), kLocation, sizeof kLocation);
}

// An RSLG record: the text in its field, then "tracerow" and "4711".
std::string slogRecord(const std::string& text, std::size_t width) {
    // Pads the text only; the callers append the location. The sizes add up to the record's 64
    // bytes: 52 + 8 for "tracerow" + 4 for "4711". text must not be longer than width, since the
    // unsigned subtraction would wrap to a huge length.
    return text + std::string(width - text.size(), ' ');
}

// The number is compared first, so the loop can index both lists. Type, id and the full record
// must match in order.
std::string slogCallsAre(const std::vector<SlogCall>& expected) {
    const std::vector<SlogCall>& got = slogCalls();
    if (got.size() != expected.size()) return std::to_string(got.size()) + " system-log records, expected " + std::to_string(expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].type != expected[i].type || got[i].id != expected[i].id || got[i].record != expected[i].record)
            return "record type " + std::to_string(got[i].type) + " >" + got[i].record + "<";
    return "";
}

Rows systemLogRows() {
    auto hook = Routine<decltype(CTrcHookRslg)>("CTrcHookRslg")
                    .valid([](Scene&) {
                        world().begin(false);
                        std::memcpy(exported<char>("savloc"), kLocation, sizeof kLocation);
                        return std::tuple{CT_RSLGW1PARAM{parameterWriter}, CT_RSLGWRI2{recordWriter}, CT_STRFCPY{fixedCopy}};
                    })
                    .check(restoring([](Scene&, auto& args, const auto&) {
                        const auto& [parameter, record, copy] = args;
                        // Installing hooks shows no effect of its own, so the check sends one call
                        // down each path and looks at what comes out at the other end.
                        routine<void(const char*, const char*, ...)>("DpSLog")("ABC", "short");
                        const int forwarded = routine<int(const char*, int, ...)>("CTrcRslgw1param")("p", 4);
                        if (forwarded != (parameter != nullptr ? 5 : 0)) return "the parameter writer gave " + std::to_string(forwarded);
                        // A record needs the copy routine to fill its fields and the writer to
                        // send it, so one null is enough to expect none. The parameter writer
                        // works independently of both.
                        if (record == nullptr || copy == nullptr) return slogCallsAre({});
                        return slogCallsAre({{108, "ABC", slogRecord("short", 52) + "tracerow4711"}});
                    }));

    auto parameter = Routine<int(const char*, int)>(
                         "CTrcRslgw1param", [](const char* p, int length) { return routine<int(const char*, int, ...)>("CTrcRslgw1param")(p, length); })
                         .valid([](Scene& s) {
                             world().begin(false);
                             installSystemLog();
                             return std::tuple{static_cast<const char*>(s.text("param")), 5};
                         })
                         .check(restoring([](Scene&, auto& args, int result) {
                             const int expected = world().state == "no hooks" ? 0 : lengthPlusOne(std::get<1>(args));
                             return result == expected ? std::string() : "the writer's result is not returned";
                         }));
    addState(parameter, "no hooks", [](Scene&, auto&) { routine<decltype(CTrcHookRslg)>("CTrcHookRslg")(nullptr, nullptr, nullptr); });

    auto slog = Routine<void(const char*, const char*)>(
                    "DpSLog", [](const char* id, const char* fmt) { routine<void(const char*, const char*, ...)>("DpSLog")(id, fmt, 7); })
                    .valid([](Scene& s) {
                        world().begin(false);
                        installSystemLog();
                        return std::tuple{static_cast<const char*>(s.text("ABC")), static_cast<const char*>(s.text("short %d"))};
                    })
                    .check(restoring([](Scene&, auto& args, const auto&) {
                        const std::string id = std::get<0>(args) != nullptr ? std::get<0>(args) : "";
                        if (world().state == "no hooks") return slogCallsAre({});
                        // Longer than 52 characters: the first 64 of the blank-filled message.
                        if (world().state == "long") return slogCallsAre({{32, id, std::string(59, '0') + "7" + std::string(4, ' ')}});
                        // "short 7" fills 7 of the field's 52 characters and 45 blanks follow,
                        // before the 12 characters of the location.
                        return slogCallsAre({{108, id, slogRecord("short 7", 52) + "tracerow4711"}});
                    }))
                    .nullUndefined(1, kLikeTheCLibrary);
    addState(slog, "no hooks", [](Scene&, auto&) { routine<decltype(CTrcHookRslg)>("CTrcHookRslg")(nullptr, nullptr, nullptr); });
    // With the argument 7 this format gives 59 zeros and the 7, that is 60 characters, which is
    // over the limit of 52. The record is then a text of type 32 that carries no location.
    addState(slog, "long", [](Scene& s, auto& args) { std::get<1>(args) = static_cast<const char*>(s.text("%060d")); });

    auto fun = Routine<void(const char*, const char*, const char*, const char*)>(
                   "DpSLogFun",
                   [](const char* id, const char* function, const char* reason, const char* fmt) {
                       routine<void(const char*, const char*, const char*, const char*, ...)>("DpSLogFun")(id, function, reason, fmt, 7);
                   })
                   .valid([](Scene& s) {
                       world().begin(false);
                       installSystemLog();
                       return std::tuple{static_cast<const char*>(s.text("ABC")), static_cast<const char*>(s.text("function")),
                                         static_cast<const char*>(s.text("reasons")), static_cast<const char*>(s.text("short %d"))};
                   })
                   .check(restoring([](Scene&, auto& args, const auto&) {
                       const auto& [id, function, reason, fmt] = args;
                       (void)fmt;
                       const std::string idText = id != nullptr ? id : "";
                       if (world().state == "no hooks") return slogCallsAre({});
                       // Longer than 38 characters: a record of DpSLog.
                       if (world().state == "long") return slogCallsAre({{108, idText, slogRecord(std::string(44, '0') + "7", 52) + "tracerow4711"}});
                       // Function and reason have 7 characters each: "function" is cut to
                       // "functio", while "reasons" just fits. With the text's 38 and the
                       // location's 12 the record again has 64 bytes.
                       const std::string functionField = slogRecord(function != nullptr ? std::string(function).substr(0, 7) : "", 7);
                       const std::string reasonField = slogRecord(reason != nullptr ? std::string(reason).substr(0, 7) : "", 7);
                       return slogCallsAre({{109, idText, slogRecord("short 7", 38) + functionField + reasonField + "tracerow4711"}});
                   }))
                   .nullUndefined(3, kLikeTheCLibrary);
    addState(fun, "no hooks", [](Scene&, auto&) { routine<decltype(CTrcHookRslg)>("CTrcHookRslg")(nullptr, nullptr, nullptr); });
    // Gives 45 characters, chosen to lie between the two limits: too long for the 38 of this
    // record, yet within the 52 of the DpSLog record of type 108.
    addState(fun, "long", [](Scene& s, auto& args) { std::get<3>(args) = static_cast<const char*>(s.text("%045d")); });

    auto err = Routine<void(FILE*, const char*, const char*)>(
                   "DpSLogErr", [](FILE* h, const char* id, const char* fmt) { routine<void(FILE*, const char*, const char*, ...)>("DpSLogErr")(h, id, fmt, 7); })
                   .valid(inWorld([](Scene& s) {
                       // Runs inside make, and so after begin, which has registered A. This row
                       // needs both a component handle and the system-log hooks.
                       installSystemLog();
                       return std::tuple{world().a, static_cast<const char*>(s.text("ABC")), static_cast<const char*>(s.text("short %d"))};
                   }))
                   .check(restoring([](Scene&, auto& args, const auto&) {
                       const std::string id = std::get<1>(args) != nullptr ? std::get<1>(args) : "";
                       // Dead handles write no system-log record either. The process stream, a
                       // foreign stream, a closed thread file's handle and null all still do.
                       if (deadState()) return slogCallsAre({});
                       return slogCallsAre({{32, id, "short 7 [tracerows.c  4711]"}});
                   }))
                   .nullUndefined(2, kLikeTheCLibrary);
    addHandleStates<0>(err);
    return {hook, parameter, slog, fun, err};
}

}  // namespace

Rows traceAdminRows() {
    Rows all;
    // Each family function builds its rows when the loop reaches it, and the rows are moved out of
    // the temporary list. The sweep's order is therefore the order of this list.
    for (Rows (*family)() : {processFileRows, threadFileRows, componentRows, parameterRows, indentationRows, headerRows, logLineRows,
                              systemLogRows})
        for (Row& row : family()) all.push_back(std::move(row));
    // Making the rows made their valid arguments: the other rows find the
    // trace as the process started.
    if (world().active) world().restore();
    return all;
}

}  // namespace keldor::exports
