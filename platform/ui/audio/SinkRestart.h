#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QtGlobal>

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

}  // namespace wv
