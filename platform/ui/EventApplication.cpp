#include "platform/ui/EventApplication.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <string>
#include <thread>

#include "platform/foundation/PlatformException.h"
#include "platform/ui/ApplicationStyle.h"

namespace wv {

EventApplication::EventApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The first menu bar asks the session bus whether a global menu takes the menus, and waits
    // for the answer. With no bus in reach the bus library launches one (a process forked
    // from ours, on a machine without it a search of every folder on the path) before the
    // main window can come up, only to hear that nothing on that new bus takes menus. The
    // menus stay in the window, as they would after that answer.
    if (busAbsent_ ||
        !sessionBusInReach(getenv("DBUS_SESSION_BUS_ADDRESS"), getenv("XDG_RUNTIME_DIR")))
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    setStyle(new ApplicationStyle);
}

bool EventApplication::sessionBusInReach(const char* busAddress, const char* runtimeFolder) {
    if (busAddress && *busAddress) return true;
    if (!runtimeFolder || !*runtimeFolder) return false;
    struct stat status {};
    const std::string socket = std::string(runtimeFolder) + "/bus";
    return stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

bool EventApplication::busAbsent_ = false;

namespace {
// A bus address holds its values with every byte outside a few plain ones written %XX: a
// folder named with a comma or a semicolon would otherwise end the value, or the address.
std::string escapedAddressValue(const std::string& value) {
    static const char digits[] = "0123456789abcdef";
    std::string escaped;
    for (const unsigned char c : value) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
            escaped += char(c);
        } else {
            escaped += '%';
            escaped += digits[c >> 4];
            escaped += digits[c & 15];
        }
    }
    return escaped;
}
}  // namespace

std::optional<std::string> EventApplication::absentBusAddress(const char* busAddress,
                                                              const char* runtimeFolder,
                                                              unsigned uid) {
    if (sessionBusInReach(busAddress, runtimeFolder)) return std::nullopt;
    const std::string folder = runtimeFolder && *runtimeFolder
                                   ? std::string(runtimeFolder)
                                   : "/run/user/" + std::to_string(uid);
    return "unix:path=" + escapedAddressValue(folder + "/bus");
}

void EventApplication::stayOffAbsentSessionBus() {
    const auto address =
        absentBusAddress(getenv("DBUS_SESSION_BUS_ADDRESS"), getenv("XDG_RUNTIME_DIR"), getuid());
    if (!address) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    busAbsent_ = true;
}

void EventApplication::reachSessionBusAhead() {
    std::thread([] {
        pthread_setname_np(pthread_self(), "wovanu.bus");
        QDBusConnection::sessionBus();
    }).detach();
}

bool EventApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const PlatformException& exception) {
        PlatformException::reportException(exception);
        return false;
    }
}

}  // namespace wv
