#include "platform/foundation/StandardStreams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace wv {

namespace {

// Caught rather than ignored: an ignored signal stays ignored across exec, and every program
// this one starts (the browser of a link, through xdg-open) would inherit a SIGPIPE that no
// longer ends a writer whose reader has gone. A caught one is back to its default there.
void writeFailsInstead(int) {}

}  // namespace

void settleStandardStreams() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one: the ones below are open.
        const int opened = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened > STDERR_FILENO) close(opened);
    }
    struct sigaction action {};
    action.sa_handler = writeFailsInstead;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace wv
