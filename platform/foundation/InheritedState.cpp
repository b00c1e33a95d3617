#include "platform/foundation/InheritedState.h"

#include <signal.h>

namespace wv {

void clearInheritedSignalMask() {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace wv
