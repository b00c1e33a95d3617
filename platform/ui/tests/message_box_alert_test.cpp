#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestApplication.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBoxAlertPresenter.h"

namespace wv {
namespace {

struct Shown {
    QString text;
    QString informative;
    std::vector<QString> buttons;
};

// Once the box is up, records what it shows and acts on it; gives up after ten seconds so a
// box that never appears fails the test instead of hanging it.
// Each try schedules the next one afresh: a poll that held itself would never be freed.
void whenShown(Shown& shown, std::function<void(QMessageBox&)> act, int tries = 0) {
    QTimer::singleShot(tries == 0 ? 0 : 10, [&shown, act = std::move(act), tries] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (tries + 1 < 1000) whenShown(shown, act, tries + 1);
            return;
        }
        shown.text = box->text();
        shown.informative = box->informativeText();
        for (QAbstractButton* b : box->buttons()) shown.buttons.push_back(b->text());
        act(*box);
    });
}

void clickTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* b : box.buttons())
        if (b->text() == title) return b->click();
    ADD_FAILURE() << "no button " << title.toStdString();
    box.reject();
}

TEST(MessageBoxAlertPresenter, AnswersWithTheCodeOfTheButtonPressed) {
    test::application();
    const Alert alert{"Send Crash Report?", "Looks like we crashed!",
                      {"Send", "Always Send", "Don't Send"}};
    const std::pair<QString, long> cases[] = {
        {"Send", 1000}, {"Always Send", 1001}, {"Don't Send", 1002}};
    for (const auto& [title, expected] : cases) {
        Shown shown;
        whenShown(shown, [title = title](QMessageBox& box) { clickTitled(box, title); });
        MessageBoxAlertPresenter presenter;
        EXPECT_EQ(presenter.runModal(alert), expected) << title.toStdString();
        EXPECT_EQ(shown.text, "Send Crash Report?");
        EXPECT_EQ(shown.informative, "Looks like we crashed!");
        ASSERT_EQ(shown.buttons.size(), 3u);
    }
}

TEST(MessageBoxAlertPresenter, EscapeAnswersAsTheLastButton) {
    test::application();
    Shown shown;
    whenShown(shown, [](QMessageBox& box) { box.reject(); });
    MessageBoxAlertPresenter presenter;
    EXPECT_EQ(presenter.runModal({"Title", "Message", {"Send", "Don't Send"}}), 1001);
}

// What a label puts on the screen: its text verbatim, or what the text makes as a document.
QString displayedText(const QLabel& label) {
    const Qt::TextFormat format = label.textFormat();
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label.text())))
        return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

// The texts come from the crash service: markup in them is shown as typed, never drawn as
// pictures, links or styled text.
TEST(MessageBoxAlertPresenter, ShowsTheServicesMarkupAsTyped) {
    test::application();
    const std::string cases[] = {
        "<img src='/usr/share/pixmaps/debian-logo.png'>",
        "<a href='http://127.0.0.1:9/x'>click here</a>",
        "<span style='font-size:60pt'>Big</span>",
        "<b>bold</b> & <i>more</i>",
        "first line\nsecond line",
    };
    for (const std::string& markup : cases) {
        std::vector<QString> shownLabels;
        Shown shown;
        whenShown(shown, [&](QMessageBox& box) {
            for (const QLabel* label : box.findChildren<QLabel*>()) {
                if (label->text().isEmpty()) continue;  // the icon
                shownLabels.push_back(displayedText(*label));
            }
            // An ampersand in a title marks no shortcut: it is shown.
            for (const QAbstractButton* b : box.buttons())
                EXPECT_TRUE(QKeySequence::mnemonic(b->text()).isEmpty())
                    << b->text().toStdString();
            box.reject();
        });
        MessageBoxAlertPresenter presenter;
        presenter.runModal(
            {"Title " + markup, "Message " + markup, {"Send " + markup, "Don't Send"}});
        const QString title = QString::fromStdString("Title " + markup);
        const QString message = QString::fromStdString("Message " + markup);
        EXPECT_EQ(std::count(shownLabels.begin(), shownLabels.end(), title), 1) << markup;
        EXPECT_EQ(std::count(shownLabels.begin(), shownLabels.end(), message), 1) << markup;
    }
}

// Long texts from the service wrap, and a long button title is cut short: the box stays
// within the screen, its buttons within reach.
TEST(MessageBoxAlertPresenter, LongTextsKeepTheBoxWithinTheScreen) {
    test::application();
    std::string words;
    while (words.size() < 3000) words += "word ";
    const std::string unbroken(3000, 'A');
    struct Case {
        const char* what;
        Alert alert;
    };
    const Case cases[] = {
        {"long title", {words, "Message", {"Send", "Don't Send"}}},
        {"long message", {"Title", words, {"Send", "Don't Send"}}},
        {"long button title", {"Title", "Message", {unbroken, "Don't Send"}}},
        {"long button title of words", {"Title", "Message", {"Send", words}}},
    };
    for (const auto& c : cases) {
        int width = 0;
        int screenWidth = 0;
        Shown shown;
        whenShown(shown, [&](QMessageBox& box) {
            width = box.frameGeometry().width();
            screenWidth = box.screen()->availableGeometry().width();
            for (QAbstractButton* b : box.buttons())
                EXPECT_LE(b->mapTo(&box, QPoint(b->width(), 0)).x(), box.width()) << c.what;
            box.reject();
        });
        MessageBoxAlertPresenter presenter;
        presenter.runModal(c.alert);
        EXPECT_GT(width, 0) << c.what;
        EXPECT_LE(width, screenWidth) << c.what;
    }
}

TEST(MessageBoxAlertPresenter, TheApplicationLinksItAsTheAlert) {
    test::application();
    Application::shared();
    EXPECT_NE(std::dynamic_pointer_cast<MessageBoxAlertPresenter>(registeredAlertPresenter()),
              nullptr);
}

}  // namespace
}  // namespace wv
