#pragma once

namespace wv {

// What a launcher leaves in force across exec that the program must not keep. Call it first
// thing in main, before any thread starts: a thread takes the signal mask of the thread that
// makes it.
//
// A launcher that blocked signals and then started the program (a wrapper, a service manager's
// helper, a script's `trap` machinery) left them blocked in every thread: a blocked SIGTERM or
// SIGHUP stayed pending for good, so a session's request to end was never seen and only
// SIGKILL ended the program, nothing saved; and a fault with SIGSEGV blocked is not delivered
// at all, the kernel ends the process by the default action and the crash kit records nothing.
// The mask is emptied; what the program itself blocks later it blocks where it needs to.
void clearInheritedSignalMask();

}  // namespace wv
