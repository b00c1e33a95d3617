/*
 * Between begin() and end(), holds back Qt messages whose category starts with "qt.qpa" and passes
 * all others to the handler that was installed before. A fatal message makes the program write one
 * line to the standard error, naming the likeliest cause found in the held messages, and exit with
 * status 1. end() puts the previous handler back and replays the held messages through it, in
 * their order.
 */
#include "platform/ui/PlatformStart.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

namespace wv {

namespace {

// The context is not copyable and keeps only pointers: its texts are copied.
struct Held {
    QtMsgType type;
    QString message;
    std::string category;
    std::string file;
    std::string function;
    int line;
};

QtMessageHandler previous = nullptr;
std::vector<Held> held;

// Checks run in this order: a held display-connection failure (naming DISPLAY), then a missing
// plugin, then any held platform message, and last the first line of the fatal text.
std::string reasonFor(const QString& fatal) {
    const QString missingPlugin = QStringLiteral("Could not find the Qt platform plugin \"");
    for (const Held& h : held) {
        if (h.message.startsWith(QStringLiteral("could not connect to display"))) {
            const char* display = getenv("DISPLAY");
            if (display == nullptr || *display == '\0')
                return "cannot connect to an X display: DISPLAY is not set";
            return std::string("cannot connect to the X display ") + display;
        }
        if (h.message.startsWith(missingPlugin)) {
            const QString rest = h.message.mid(missingPlugin.size());
            // From `Could not find the Qt platform plugin "xcb" in ""`, rest is `xcb" in ""` and
            // the name cut at its first quote is xcb.
            return "there is no Qt platform plugin \"" + rest.left(rest.indexOf('"')).toStdString() +
                   "\"";
        }
    }
    for (const Held& h : held)
        if (h.category.rfind("qt.qpa", 0) == 0) return h.message.toStdString();
    return fatal.section('\n', 0, 0).toStdString();
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const std::string line = "wovanu-typing: " + reasonFor(message) + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        // Buffered stdio output is flushed by hand, since _exit skips both the exit handlers and
        // Qt's abort.
        fflush(nullptr);
        _exit(1);
    }
    const std::string category = context.category ? context.category : "";
    // rfind at position 0 is a prefix test.
    if (category.rfind("qt.qpa", 0) == 0) {
        held.push_back({type, message, category, context.file ? context.file : "",
                        context.function ? context.function : "", context.line});
        return;
    }
    if (previous) previous(type, context, message);
}

}  // namespace

void PlatformStart::begin() {
    held.clear();
    previous = qInstallMessageHandler(handle);
}

void PlatformStart::end() {
    qInstallMessageHandler(previous);
    for (const Held& h : held) {
        const QMessageLogContext context(h.file.c_str(), h.line, h.function.c_str(),
                                         h.category.c_str());
        // The previous handler is reinstalled first, so the replay reaches it and not this one.
        qt_message_output(h.type, context, h.message);
    }
    held.clear();
}

}  // namespace wv
