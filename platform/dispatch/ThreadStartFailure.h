#pragma once

namespace wv {

// A thread that cannot start (the process is out of threads or of address space: a low
// `ulimit -u` or `ulimit -v`) throws std::system_error where it was started. Where the program
// cannot go on without it and nothing catches it, the C++ library ended the program with
// abort() and a line that names neither the program nor the cause. Installed first thing in
// main, this ends it instead with one line on the standard error that says so, and status 1
// (the crash kit, once started, records the exception first). Any other exception nobody
// catches ends the program as before.
void endPlainlyWhenAThreadCannotStart();

}  // namespace wv
