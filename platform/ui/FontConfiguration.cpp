#include "platform/ui/FontConfiguration.h"

#include <fontconfig/fontconfig.h>
#include <pthread.h>

#include <QFont>
#include <QFontMetricsF>
#include <thread>

#include "platform/ui/DrawingAhead.h"

namespace wv {

void startReadingFontConfiguration() {
    std::thread([] {
        pthread_setname_np(pthread_self(), "wovanu.fonts");
        FcInit();
    }).detach();
}

void startReadingFontDatabase() {
    drawingAhead::asyncOnOwnThread([] { QFontMetricsF(QFont()).height(); });
}

}  // namespace wv
