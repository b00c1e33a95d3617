#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QtGlobal>

#include "platform/ui/audio/AudioThread.h"

namespace wv {

// Starts a sink over on `buffer`, which it reads, with `samples`, asking for `bufferBytes` of
// buffering. A template over the sink so that tests can drive it without a sound server; the
// program passes a QAudioSink.
//
// The size is asked for again at every start: Qt's PulseAudio sink takes the size the server
// granted for the last stream as its request for the next one, and the server grants less
// than was asked, so a sink restarted at each typo shrank its buffer start after start until
// the server stopped playing it at all (a millisecond of buffer underruns before any sound).
template <typename Sink, typename Buffer>
void restartSink(Sink& sink, Buffer& buffer, const QByteArray& samples, qsizetype bufferBytes) {
    sink.stop();
    buffer.close();
    buffer.setData(samples);
    buffer.open(QIODevice::ReadOnly);
    sink.setBufferSize(bufferBytes);
    sink.start(&buffer);
}

// restartSink on the audio thread, which the sink and its buffer live on, without waiting for
// it: a server slow to answer would otherwise hold the caller at every sound. A start that
// would begin or end later than the thread's patience after it was asked is dropped or stopped
// (see AudioThread::offer): the server that held it has come back, and the sound, late by then,
// would play out of step with the keys.
template <typename Sink, typename Buffer>
void restartSinkOnAudioThread(Sink& sink, Buffer& buffer, const QByteArray& samples,
                              qsizetype bufferBytes) {
    AudioThread::shared().offer(
        [sink = &sink, buffer = &buffer, samples, bufferBytes] {
            restartSink(*sink, *buffer, samples, bufferBytes);
        },
        [sink = &sink] { sink->stop(); });
}

}  // namespace wv
