#pragma once

namespace wv {

// Removes the folder variables Qt would otherwise misuse; call it before any thread starts
// (setting a variable may move the table another thread's lookup reads):
// - a TMPDIR that is not an existing folder named from the root: Qt builds its fallback runtime
//   folder below it, and for a missing one made "/runtime-<user>" at the root of the file
//   system; without it the usual /tmp is used, as by the rest of the program;
// - an XDG_RUNTIME_DIR that is not named from the root: Qt made a folder of that name in
//   whatever the current folder was. Without it Qt uses its own fallback.
void dropUnusableFolderVariables();

}  // namespace wv
