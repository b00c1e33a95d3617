/*
 * Installs a terminate handler that ends the program with one line on standard error and status 1
 * when the uncaught exception is a std::system_error with resource_unavailable_try_again; for
 * anything else it calls the handler it replaced, or aborts.
 */
#include "platform/dispatch/ThreadStartFailure.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

namespace wv {

namespace {

std::terminate_handler earlier = nullptr;

[[noreturn]] void onTerminate() {
    if (std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::resource_unavailable_try_again) {
                const std::string line =
                    "wovanu-typing: cannot start a thread: " + error.code().message() +
                    " (the limit on processes or on memory is too low)\n";
                (void)!write(STDERR_FILENO, line.data(), line.size());
                _exit(1);
            }
        } catch (...) {
        }
    }
    if (earlier != nullptr) earlier();
    abort();
}

}  // namespace

void endPlainlyWhenAThreadCannotStart() {
    const std::terminate_handler previous = std::set_terminate(onTerminate);
    // Comparing against onTerminate keeps a second call from making the handler call itself
    // without end.
    if (previous != onTerminate) earlier = previous;
}

}  // namespace wv
