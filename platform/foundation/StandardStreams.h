#pragma once

namespace wv {

// A program started with its input, output or error stream closed (by a launcher, or with
// `>&-`) hands the free number to the next thing it opens: the display connection, a file or
// a wakeup descriptor would then receive whatever the program or a library writes to stdout
// or stderr. Points each closed one of the three at /dev/null instead, and leaves open ones
// as they are. Call it first thing in main, before anything opens a descriptor.
void openAbsentStandardStreams();

}  // namespace wv
