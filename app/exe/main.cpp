#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "app/Analytics.h"
#include "app/AppDelegate.h"
#include "app/WovanuApplication.h"
#include "app/sdk/ReportingSdk.h"
#include "cloud/CloudServices.h"
#include "platform/dispatch/ThreadStartFailure.h"
#include "platform/foundation/DescriptorLimit.h"
#include "platform/foundation/FolderVariables.h"
#include "platform/foundation/InheritedState.h"
#include "platform/foundation/PlatformException.h"
#include "platform/foundation/StandardStreams.h"
#include "platform/plist/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventApplication.h"
#include "platform/ui/FontConfiguration.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/PlatformStart.h"
#include "platform/ui/QtBackends.h"
#include "screens/help/WVAboutViewController.h"
#include "screens/help/WVHelpWindowController.h"
#include "screens/settings/WVSettingsSidebarController.h"
#include "screens/statistics/StatisticsScreen.h"
#include "storage/Local.h"

int main(int argc, char** argv) {
    // Before the first thread, which would take a mask a launcher left: a blocked SIGTERM,
    // hang-up or interrupt never reached the quit, and a blocked fault signal crashed past the
    // crash kit.
    wv::clearInheritedSignalMask();
    // A launcher's open descriptors would reach every program this one starts (xdg-open).
    wv::keepInheritedDescriptorsFromChildren();
    // Before anything opens a descriptor: with its output closed, the program would write its
    // log into the display connection that took the number, and with its output piped to a
    // reader that has gone, its next line would end it.
    wv::settleStandardStreams();
    wv::endPlainlyWhenAThreadCannotStart();
    // Every thread that allocates gets a heap of its own, reserving 64 MB of address space
    // each, up to eight per core: the program mapped 1.2 GB at rest for the 40 MB it uses,
    // and under a `ulimit -v` of 300 MB to 1 GB its threads could not start. Two heaps hold
    // the program's few threads; the key press, on the main thread, keeps the main heap, and
    // measured no slower. A setting the user made in the environment wins.
    const char* tunables = getenv("GLIBC_TUNABLES");
    if (!getenv("MALLOC_ARENA_MAX") && !(tunables && strstr(tunables, "glibc.malloc.arena_max")))
        mallopt(M_ARENA_MAX, 2);
    wv::raiseDescriptorLimit();
    // The environment is settled before the first thread starts: setting a variable may move
    // the table another thread's lookup is reading.
    wv::dropUnusableFolderVariables();
    wv::useProgramQtBackends();
    wv::EventApplication::stayOffUnusableSessionBus();
    wv::FontConfiguration::shared().startReading();
    wv::Local::prepareShared();
    wv::PlatformStart::begin();
    wv::EventApplication qtApplication(argc, argv);
    wv::PlatformStart::end();
    wv::EventApplication::reachSessionBusAhead();
    QApplication::setApplicationName("Wovanu Typing");
    const auto crash = wv::UserDefaults::standard().objectForKey("NSApplicationCrashOnExceptions");
    wv::PlatformException::setCrashOnExceptions(crash && crash->is<bool>() && *crash->get<bool>());
    wv::MainLoop::install();
    // A session that ends asks with SIGTERM (as does a `kill`) or a terminal's hang-up (or its
    // Ctrl+C), or takes
    // the display away: the settings and the last events are then saved as when the learner
    // quits. Without it, a learner who never changed a setting had no settings file, and every
    // start was taken for the first.
    wv::Application::shared().quitWhenTheSessionEnds();
    wv::screens::StatisticsScreen::registerAll();
    wv::screens::registerSettingsSidebar();
    wv::screens::WVHelpWindowController::registerWithStoryboard();
    wv::screens::WVAboutViewController::registerWithStoryboard();
    wv::Analytics::setSdk(std::make_shared<wv::ReportingSdk>());
    wv::WovanuApplication application;
    application.services = wv::CloudServices::forProgram();
    application.launch();
    wv::ReportingSdk::plugSelfTests(application.delegate());
    wv::CloudServices::registerForRemoteNotifications([&application](const auto& userInfo) {
        application.delegate().didReceiveRemoteNotification(userInfo);
    });
    qtApplication.exec();
    // The reporting SDK's queues and threads run until the process ends, and its objects live
    // as long: static destructors run under them would free what they still use. Whatever had
    // to reach the disk did on the way out (the settings, the last events).
    fflush(nullptr);
    _exit(0);
}
