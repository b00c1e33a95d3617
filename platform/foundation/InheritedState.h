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

// How descriptors are marked: by one close_range() call, or one by one through /proc/self/fd,
// as on kernels before 5.11 (where the call is missing, the first falls back to the second).
enum class DescriptorMarking { InOneCall, OneByOne };

// A launcher that left descriptors open when it started the program (a session manager's
// sockets, a script's redirections to extra numbers) had them passed on to every program this
// one starts (xdg-open for a link in the About window, and what that starts in turn), holding
// sockets and pipe ends open long after the program was gone. Every descriptor above the
// standard three is marked close-on-exec; the program's own are made so already.
void keepInheritedDescriptorsFromChildren(DescriptorMarking marking = DescriptorMarking::InOneCall);

}  // namespace wv
