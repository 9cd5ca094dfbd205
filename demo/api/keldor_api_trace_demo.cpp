// An application that embeds the library and administers its kernel trace
// through the installed C header, built against the installed library
// only: it opens a trace file, registers a component, writes a log line
// through the component, closes the file and checks what the file holds.
// The server arguments that the other programs take are ignored.
//
//   keldor_api_trace_demo [HOST:PORT USER]
#include <crt/krn/dptrc/ctrcadm.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool shows(const std::string& text, const std::string& part) {
    const bool found = text.find(part) != std::string::npos;
    std::printf("  %-60s %s\n", part.c_str(), found ? "found" : "MISSING");
    return found;
}

}  // namespace

int main() {
    char directory[] = "/tmp/keldor_trace_demo.XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(directory) + "/demo_trace";
    std::printf("kernel trace file %s\n", path.c_str());

    FILE* process = CTrcInit(path.c_str(), 1, 2);
    FILE* component = nullptr;
    const bool opened = process != nullptr && process != stderr && CTrcNewComp('d', &component, nullptr) == 0;
    if (opened) {
        ct_time_res = 0;  // no time lines, so that the file's text is fixed
        DpELogErr(component, "DMO", "the trace administration works: %d", 42);
        CTrcFileClose(process);
    }

    const std::string text = contentsOf(path);
    bool ok = opened;
    ok = shows(text, "trc file: \"demo_trace\", trc level: 2, release: \"720\"") && ok;
    ok = shows(text, "D  ***LOG DMO=> the trace administration works: 42 [") && ok;
    std::remove(path.c_str());
    ::rmdir(directory);
    std::printf("kernel trace: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
