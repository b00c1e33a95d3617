#pragma once

#include <QApplication>
#include <optional>
#include <string>

namespace wv {

// The program's QApplication: a PlatformException that escapes an event handler is handed to
// PlatformException::reportException instead of unwinding through Qt's event loop (which
// would end the program without a word); the event then counts as not handled.
//
// Where no session bus is in reach, menus stay in the window without Qt asking the bus for a
// global menu first (see sessionBusInReach), and nothing launches a bus (see
// stayOffAbsentSessionBus). Its style is ApplicationStyle.
class EventApplication : public QApplication {
  public:
    EventApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Whether a session bus can be reached without starting one: an address in the
    // environment (`busAddress`, DBUS_SESSION_BUS_ADDRESS) or the bus socket in the runtime
    // folder (`runtimeFolder`, XDG_RUNTIME_DIR). Either may be null.
    static bool sessionBusInReach(const char* busAddress, const char* runtimeFolder);

    // The first window shown makes Qt's accessibility bridge ask for the session bus, and
    // waits for the answer. With no bus in reach the bus library forks the whole process to
    // launch one (for a bare X session, where a bus on it has nobody to talk to): fifteen
    // milliseconds before the window can come up here, and every page the process writes
    // after the fork faults once more. Where no bus is in reach this points
    // DBUS_SESSION_BUS_ADDRESS at the socket a session bus would have (which is not there),
    // so asking fails at once. It changes the environment: call it before any thread starts.
    static void stayOffAbsentSessionBus();
    // The address stayOffAbsentSessionBus sets, or nothing where a bus is in reach: the bus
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
