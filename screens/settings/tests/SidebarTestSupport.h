#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <optional>
#include <string>

#include "app/tests/RunningApplication.h"
#include "engine/Model.h"
#include "platform/ui/AnimationContext.h"
#include "platform/ui/Button.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/tests/OpenMenu.h"
#include "screens/settings/WVSettingsSidebarController.h"

namespace wv::test {

using Sidebar = screens::WVSettingsSidebarController;

struct SidebarRegistered {
    SidebarRegistered() { screens::registerSettingsSidebar(); }
};

// The real application with the real sidebar registered, as the executable has it.
class SidebarApplication : private SidebarRegistered {
  public:
    explicit SidebarApplication(ModelServices services = {}) : app(false, std::move(services)) {}

    Sidebar& sidebar() { return static_cast<Sidebar&>(app.screen().settingsController()); }

    // Lets every animation and wait that is due by then run.
    void settle(double seconds = 1.0) {
        app.loop.advance(seconds);
        QCoreApplication::processEvents();
    }

    // A real click in the middle of a view.
    static void click(View* view) {
        const QPoint centre(view->width() / 2, view->height() / 2);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, centre);
    }
    static void click(View* view, QPoint at) {
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
    }

    // Opens the sidebar with the settings button and waits for the slide to end.
    void open() {
        click(app.screen().settingsButton);
        settle();
    }

    // Opens the pop-up with a click and picks `title` in its open menu.
    std::shared_ptr<OpenMenuSeen> pick(PopUpButton* popup, const std::string& title) {
        auto seen = pickInNextOpenMenu(title);
        QTest::mousePress(popup, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        settle();
        return seen;
    }

    // How many exercise lines were started so far.
    int linesStarted() const {
        int count = 0;
        for (const auto& event : app.sdk->list())
            if (event.name.rfind("SessonStarted", 0) == 0) ++count;
        return count;
    }

    RunningApplication app;
};

// Runs `script` in python3 with `argument`, and gives what it printed; nothing, with a test
// failure that says why, when it did not run to a good end. The wait is long: on a loaded
// machine the interpreter alone has taken over ten seconds to start.
inline std::optional<QByteArray> runPython(const char* script, const std::string& argument) {
    QProcess python;
    python.start("python3", {"-c", script, QString::fromStdString(argument)});
    if (!python.waitForFinished(180000)) {
        ADD_FAILURE() << "python3 did not finish: " << python.errorString().toStdString();
        python.kill();
        python.waitForFinished();
        return std::nullopt;
    }
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return python.readAllStandardOutput();
}

// "config.plist" as python3's plistlib reads it, as JSON.
inline QJsonObject readConfigWithPython() {
    const auto printed = runPython(
        "import json, plistlib, sys\n"
        "with open(sys.argv[1], 'rb') as f: d = plistlib.load(f)\n"
        "print(json.dumps(d, default=str))",
        Model::configURL().string());
    return printed ? QJsonDocument::fromJson(*printed).object() : QJsonObject();
}

}  // namespace wv::test
