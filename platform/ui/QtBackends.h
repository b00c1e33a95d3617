#pragma once

#include <stdlib.h>

namespace wv {

// The choices the program makes for Qt's back ends, before Qt is made and before the first
// thread starts (setting a variable may move the table another thread's lookup is reading).
// Inline, so that a benchmark that measures the program as it runs makes the same choices.
inline void useProgramQtBackends() {
    // Qt picks its media backend when the application object is made. Without its own plugins
    // the GStreamer one crashes on an H.264 video; the FFmpeg one carries its decoders.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    // Under X, Qt hands each repaint to the server through shared memory and, before painting
    // a part again, waits for the server's word that it has read the last: a round trip for
    // every frame of the pulsing key that wakes two threads, which took the idle window from
    // under 0.2 % of a core to about 0.45 %, and over 0.5 % at times. A key's frame is a few
    // kilobytes; sent in the request itself it needs no answer. The first paint of the whole
    // window pays for it, as the server then reads the picture from the socket: five to ten
    // milliseconds under Xvfb on a slow machine. Whoever sets the variable keeps their choice.
    setenv("QT_XCB_NO_MITSHM", "1", 0);
}

}  // namespace wv
