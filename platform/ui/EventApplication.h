#pragma once

#include <QApplication>
#include <chrono>
#include <optional>
#include <string>

namespace wv {

// The program's QApplication: a PlatformException that escapes an event handler is handed to
// PlatformException::reportException instead of unwinding through Qt's event loop (which
// would end the program without a word); the event then counts as not handled.
//
// Where no session bus is in reach, menus stay in the window without Qt asking the bus for a
// global menu first (see sessionBusInReach), and nothing launches a bus (see
// stayOffUnusableSessionBus); so too where the bus does not answer. Its style is
// ApplicationStyle.
class EventApplication : public QApplication {
  public:
    EventApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Whether a session bus can be reached without starting one: an address in the
    // environment (`busAddress`, DBUS_SESSION_BUS_ADDRESS) or the bus socket in the runtime
    // folder (`runtimeFolder`, XDG_RUNTIME_DIR). Either may be null.
    static bool sessionBusInReach(const char* busAddress, const char* runtimeFolder);

    // The first window shown makes Qt's accessibility bridge ask for the session bus, and
    // waits for the answer; so does the first menu bar, before the window can come up. With
    // no bus in reach the bus library forks the whole process to launch one (for a bare X
    // session, where a bus on it has nobody to talk to): fifteen milliseconds before the
    // window can come up here, and every page the process writes after the fork faults once
    // more. Where no bus is in reach this points DBUS_SESSION_BUS_ADDRESS at the socket a
    // session bus would have (which is not there), so asking fails at once. A bus in reach
    // that takes the connection and never answers (one that hangs, or was stopped) would be
    // waited for without end: the program would never show its window, nor could SIGTERM
    // quit it. Its socket is asked once, for at most kBusPatience, and where it stays silent
    // the address becomes kNoBusAddress and the program says so; it goes on without the bus
    // (menus in the window, no accessibility bridge). It changes the environment: call it
    // before any thread starts.
    static void stayOffUnusableSessionBus();
    static constexpr std::chrono::milliseconds kBusPatience{1000};
    // An address whose connection fails at once: no file can be made below /dev/null.
    static constexpr const char* kNoBusAddress = "unix:path=/dev/null/bus";
    // Whether the bus of `busAddress`, or of the socket in `runtimeFolder` without one,
    // answers a client's first word within `patience`. Only a local socket (a path or an
    // abstract name, the first of the address's entries) is asked: anything else, and a socket
    // nobody listens on, counts as answering, as the bus library fails at once on those.
    static bool sessionBusAnswers(const char* busAddress, const char* runtimeFolder,
                                  std::chrono::milliseconds patience);
    // The address stayOffUnusableSessionBus sets where no bus is in reach, or nothing where one is: the bus
    // socket in `runtimeFolder` (XDG_RUNTIME_DIR), or in the user's usual runtime folder
    // without one.
    static std::optional<std::string> absentBusAddress(const char* busAddress,
                                                       const char* runtimeFolder, unsigned uid);
    // Showing the first window makes Qt's accessibility bridge connect to the session bus,
    // and the main thread waits until the bus's own thread has connected or failed: a
    // millisecond or two with no bus while the display server is busy with the new window,
    // the bus's greeting and authentication where there is one. This connects on a thread of
    // its own at once; Qt keeps the connection, or its failure, for the whole program, and the
    // window finds it made. Call it once the application object stands.
    static void reachSessionBusAhead();

  private:
    static bool busAbsent_;
};

}  // namespace wv
