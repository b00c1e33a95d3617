#pragma once

namespace wv {

// Reads the system's font configuration on a thread of its own. The first text the start
// measures would otherwise read and parse every configuration file of the font library on
// the main thread first, a few milliseconds before the window can be built; begun at the
// top of the program, that work is done by then. Harmless to call more than once: the library
// keeps one configuration, and a caller that asks before it is read reads it itself.
void startReadingFontConfiguration();

// Has Qt list the system's fonts and the fallbacks of the default family on a thread of its
// own, once the application object is made: both are kept for the whole program, and the
// first text the main thread measures (the menu bar's) would otherwise make them, about a
// millisecond before the window can be laid out. The thread loads a font of its own for it
// and lets go of it as it ends.
void startReadingFontDatabase();

}  // namespace wv
