#include "platform/ui/EventApplication.h"

#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/foundation/Log.h"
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

namespace {

// The local socket of a bus address's first entry ("unix:path=…" or "unix:abstract=…", its
// values written %XX), as a socket address; nothing for any other address.
std::optional<std::pair<sockaddr_un, socklen_t>> localSocketOf(std::string_view address) {
    address = address.substr(0, address.find(';'));
    if (address.substr(0, 5) != "unix:") return std::nullopt;
    address.remove_prefix(5);
    while (!address.empty()) {
        const std::string_view pair = address.substr(0, address.find(','));
        address.remove_prefix(std::min(address.size(), pair.size() + 1));
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = pair.substr(0, equals);
        if (key != "path" && key != "abstract") continue;
        std::string value;
        for (size_t i = equals + 1; i < pair.size(); ++i) {
            if (pair[i] == '%' && i + 2 < pair.size() &&
                std::isxdigit(static_cast<unsigned char>(pair[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(pair[i + 2]))) {
                value += char(std::stoi(std::string(pair.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                value += pair[i];
            }
        }
        sockaddr_un socketAddress{};
        socketAddress.sun_family = AF_UNIX;
        const bool abstract = key == "abstract";
        if (value.empty() || value.size() + 1 > sizeof socketAddress.sun_path) return std::nullopt;
        // An abstract name begins with a NUL and is as long as it is, without one at its end.
        value.copy(socketAddress.sun_path + (abstract ? 1 : 0), value.size());
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + value.size() +
                                           (abstract ? 1 : 0));
        return std::make_pair(socketAddress, abstract ? length : socklen_t(sizeof socketAddress));
    }
    return std::nullopt;
}

}  // namespace

bool EventApplication::sessionBusAnswers(const char* busAddress, const char* runtimeFolder,
                                         std::chrono::milliseconds patience) {
    std::optional<std::pair<sockaddr_un, socklen_t>> bus;
    if (busAddress && *busAddress)
        bus = localSocketOf(busAddress);
    else if (runtimeFolder && *runtimeFolder)
        bus = localSocketOf("unix:path=" + escapedAddressValue(std::string(runtimeFolder) + "/bus"));
    if (!bus) return true;
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (client < 0) return true;
    bool answers = true;
    if (::connect(client, reinterpret_cast<const sockaddr*>(&bus->first), bus->second) != 0) {
        // A full backlog would keep the bus library's connect waiting: nobody takes connections.
        answers = errno != EAGAIN;
    } else {
        // The first word of every client: who it is. A bus answers it at once, with OK or
        // REJECTED; it counts as an answer, as does hanging up.
        const std::string uid = std::to_string(getuid());
        static const char digits[] = "0123456789abcdef";
        std::string hello(1, '\0');
        hello += "AUTH EXTERNAL ";
        for (const unsigned char c : uid) {
            hello += digits[c >> 4];
            hello += digits[c & 15];
        }
        hello += "\r\n";
        if (send(client, hello.data(), hello.size(), MSG_NOSIGNAL) == ssize_t(hello.size())) {
            pollfd reply{client, POLLIN, 0};
            int ready;
            while ((ready = poll(&reply, 1, int(patience.count()))) < 0 && errno == EINTR) {
            }
            answers = ready != 0;
        }
    }
    close(client);
    return answers;
}

void EventApplication::stayOffUnusableSessionBus() {
    const char* busAddress = getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtimeFolder = getenv("XDG_RUNTIME_DIR");
    if (const auto address = absentBusAddress(busAddress, runtimeFolder, getuid())) {
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        busAbsent_ = true;
        return;
    }
    if (sessionBusAnswers(busAddress, runtimeFolder, kBusPatience)) return;
    Log::print("The session bus does not answer: going on without it");
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress, 1);
    busAbsent_ = true;
}

void EventApplication::reachSessionBusAhead() {
    try {
        std::thread([] {
            pthread_setname_np(pthread_self(), "wovanu.bus");
            QDBusConnection::sessionBus();
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads or address space: the bus is reached when it is first needed.
    }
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
