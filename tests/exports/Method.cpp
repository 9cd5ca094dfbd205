// The demangled names and the documented outcomes of the method rows: see
// Method.hpp.
#include "tests/exports/Method.hpp"

namespace keldor::exports {

std::string demangledName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(type.name());
}

std::string parameterListOf(const std::type_info& memberPointerType) {
    // "KELDOR_Retcode (KELDOR_LOB::*)(void*, long long*) const"
    const std::string type = demangledName(memberPointerType);
    const std::size_t at = type.find("::*)");
    return at == std::string::npos ? type : type.substr(at + 4);
}

bool isSuccessCode(KELDOR_Retcode code) {
    switch (code) {
    case KELDOR_OK:
    case KELDOR_DATA_TRUNC:
    case KELDOR_SUCCESS_WITH_INFO:
    case KELDOR_NEED_DATA:
    case KELDOR_NO_DATA_FOUND:
        return true;
    default:
        return false;
    }
}

std::string documentedOutcome(KELDOR_Retcode result, KELDOR_ConnectionItem* errors,
                              const std::vector<KELDOR_Retcode>& allowed) {
    if (isSuccessCode(result)) return "";
    for (KELDOR_Retcode code : allowed)
        if (result == code) return "";
    if (result != KELDOR_NOT_OK && result != KELDOR_OVERFLOW && result != KELDOR_BUFFER_FULL)
        return "result code " + std::to_string(static_cast<int>(result));
    if (errors == nullptr) return "";
    const int code = errors->error().getErrorCode();
    if (code == 0) return "a failure (" + std::to_string(static_cast<int>(result)) + ") without an error";
    if (!isDocumentedError(code)) return "an undocumented error " + std::to_string(code);
    return "";
}

}  // namespace keldor::exports
