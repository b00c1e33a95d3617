#pragma once

namespace wv {

// Makes the program's input, output and error streams safe to use whatever it was started
// with, before anything opens a descriptor (call it first thing in main):
// - a stream that was closed (by a launcher, or with `>&-`) would hand its free number to the
//   next thing the program opens: the display connection, a file or a wakeup descriptor would
//   then receive whatever the program or a library writes to stdout or stderr. Each closed one
//   is pointed at /dev/null instead; open ones are left as they are;
// - output into a pipe whose reader has gone (`| head`, a log reader that ended) would end
//   the program with SIGPIPE at its next line, settings unsaved. Such a write fails instead,
//   as one to a socket whose peer has gone does; the programs it starts get SIGPIPE as usual.
void settleStandardStreams();

}  // namespace wv
