#include "platform/ui/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

namespace wv {

long MessageBoxAlertPresenter::runModal(const Alert& alert) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    // The texts may come from a crash service: markup in them is shown as typed, never drawn
    // as pictures, links or styles. The box's own format setting reaches only the main label,
    // so every label it holds is set; plain text is not wrapped by itself, so a long text
    // wraps instead of widening the box past the screen.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        if (!label->text().isEmpty()) label->setWordWrap(true);
    }
    std::vector<QAbstractButton*> buttons;
    // A title is shown as typed (an ampersand marks no shortcut) and cut short past some
    // forty characters' width: a title of thousands would push the box past the screen.
    const QFontMetrics metrics(box.font());
    for (const std::string& title : alert.buttons) {
        const QString shown = metrics.elidedText(QString::fromStdString(title), Qt::ElideRight,
                                                 metrics.averageCharWidth() * 40);
        buttons.push_back(
            box.addButton(QString(shown).replace('&', "&&"), QMessageBox::ActionRole));
    }
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    // The first button answers Return, the last one Escape and closing the window: as the
    // alert's own convention has it, the last button is the way out.
    if (auto* first = qobject_cast<QPushButton*>(buttons.front())) box.setDefaultButton(first);
    box.setEscapeButton(buttons.back());
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == clicked) return kAlertFirstButtonReturn + static_cast<long>(i);
    return kAlertFirstButtonReturn + static_cast<long>(buttons.size()) - 1;
}

void registerMessageBoxAlertPresenter() {
    static std::once_flag once;
    std::call_once(once, [] { registerAlertPresenter(std::make_shared<MessageBoxAlertPresenter>()); });
}

}  // namespace wv
