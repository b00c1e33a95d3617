/*
 * Builds the table of capture installers by filling each QXContextInstallers slot with the QX
 * function for binary images, signals, Mach exceptions, exceptions and recording the main
 * executable.
 */
#include "sdk/crash/capture/QXCaptureInstallers.h"

#include "sdk/crash/capture/QXException.h"
#include "sdk/crash/capture/QXMachException.h"
#include "sdk/crash/capture/QXSignal.h"
#include "sdk/crash/images/QXBinaryImage.h"

namespace wv {

QXContextInstallers QXCaptureInstallers() {
    // The table is value-initialized, so any slot not assigned below stays null.
    QXContextInstallers installers{};
    installers.binaryImages = QXBinaryImageInit;
    installers.signals = QXSignalInitialize;
    installers.signalsOnTheStartingThread = QXSignalLetThroughOnThisThread;
    installers.machExceptions = QXMachExceptionInit;
    installers.exceptions = QXExceptionInitialize;
    installers.recordExecutable = QXBinaryImageRecordMainImage;
    return installers;
}

}  // namespace wv
