/*
 * Turns an uncaught exception into a saved crash note. install stores the settings and registers
 * terminateWithNote, which later collects the current exception, time and stack, has reportFor
 * build the redacted report, saves it through CrashReport and aborts. reportFor takes all it needs
 * as arguments, so it also works without an installed handler.
 */
#include "diagnostics/CrashHandler.hpp"

#include "diagnostics/Redaction.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tandrel {
namespace {

// Kept for the handler, which runs when nothing else can be relied on.
CrashHandler::Settings& installed() {
    static CrashHandler::Settings settings;
    return settings;
}

std::string demangled(const std::type_info* type) {
    if (type == nullptr) return "an unknown exception";
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free. If it fails, the mangled
    // name is used, such as St13runtime_error for std::runtime_error.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

[[noreturn]] void terminateWithNote() {
    const CrashHandler::Settings& settings = installed();
    // std::current_exception is null when terminate was called with no exception in flight, for
    // instance when a joinable std::thread is destroyed.
    const CrashReport report = CrashHandler::reportFor(
        std::current_exception(), Date::fromTimePoint(std::chrono::system_clock::now()), settings,
        CrashHandler::currentStack());
    CrashReport::saveForNextLaunch(report, settings.file);
    // A terminate handler must not return.
    std::abort();
}

}  // namespace

void CrashHandler::install(Settings settings) {
    // The settings go in before the handler is registered, so it can't run with an empty file
    // path.
    installed() = std::move(settings);
    std::set_terminate(terminateWithNote);
}

CrashReport CrashHandler::reportFor(std::exception_ptr exception, Date occurredAt,
                                    const Settings& settings,
                                    const std::vector<std::string>& stack) {
    std::string operation = "terminate without an exception";
    std::string summary = "no reason given";
    if (exception) {
        try {
            // An exception_ptr can't be inspected directly; rethrowing it lets the catch clauses
            // sort it by type.
            std::rethrow_exception(exception);
        } catch (const std::exception& error) {
            // typeid on the reference gives the thrown type, not std::exception.
            operation = demangled(&typeid(error));
            if (error.what() && error.what()[0] != '\0') summary = error.what();
        } catch (...) {
            // Anything else thrown: its type is known while it is being handled.
            operation = demangled(abi::__cxa_current_exception_type());
        }
    }
    const auto scrub = [&settings](const std::string& text) {
        return Redaction::scrub(text, settings.homeDirectory, settings.username);
    };
    CrashReport report{occurredAt,       settings.appVersion, settings.systemVersion,
                       scrub(operation), scrub(summary),      {}};
    for (const std::string& line : stack)
        report.stack.push_back(scrub(line));
    return report;
}

std::vector<std::string> CrashHandler::currentStack() {
    void* frames[64];
    // Stacks deeper than 64 frames lose their outermost calls.
    const int count = ::backtrace(frames, 64);
    std::vector<std::string> lines;
    // backtrace_symbols returns one malloc block holding both the pointers and the strings, so
    // only the array is freed, after the lines are copied.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                         &std::free);
    if (!symbols) return lines;
    for (int i = 0; i < count; ++i)
        lines.emplace_back(symbols.get()[i]);
    return lines;
}

}  // namespace tandrel
