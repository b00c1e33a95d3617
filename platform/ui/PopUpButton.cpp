/*
 * Keeps a selected index into a shared Menu and shows that item's title and image as the button's
 * own. Every change of selection goes through selectItemAtIndex, which turns an out-of-range index
 * into -1 and then refreshes the button through showSelection. A click builds a short-lived QMenu
 * of checkable actions, one per item. Each action carries its item's index as data, so the chosen
 * action maps straight back to an index, which is selected before the action is sent.
 */
#include "platform/ui/PopUpButton.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QPixmap>

#include "platform/ui/MenuItem.h"
#include "platform/ui/MenuPictureStyle.h"
#include "platform/ui/QtConvert.h"

namespace wv {

PopUpButton::PopUpButton(const Rect& frame) : Button(frame) { setImageScaling(ImageScaling::ProportionallyDown); }

void PopUpButton::setMenu(std::shared_ptr<Menu> menu) {
    // A null menu is replaced by an empty one, so menu_ is never null and the other methods use it
    // without checking.
    menu_ = menu ? std::move(menu) : std::make_shared<Menu>();
    selectItemAtIndex(numberOfItems() > 0 ? 0 : -1);
}

void PopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    for (const auto& title : titles) menu_->addItem(std::make_shared<MenuItem>(title));
    // Appending keeps an existing selection; only a button with nothing selected picks the first
    // item, so titles added to an empty menu select index 0.
    if (selected_ < 0 && numberOfItems() > 0) selectItemAtIndex(0);
}

void PopUpButton::removeAllItems() {
    menu_->removeAllItems();
    selectItemAtIndex(-1);
}

int PopUpButton::numberOfItems() const { return int(menu_->items().size()); }

MenuItem* PopUpButton::selectedItem() const {
    return selected_ >= 0 && selected_ < numberOfItems() ? menu_->items()[size_t(selected_)].get() : nullptr;
}

std::string PopUpButton::titleOfSelectedItem() const {
    MenuItem* item = selectedItem();
    return item ? item->title() : std::string();
}

void PopUpButton::selectItemAtIndex(int index) {
    // Any index outside 0 to count minus 1 (for example 5 with 3 items) becomes -1: no selection,
    // an empty title and no image.
    selected_ = index >= 0 && index < numberOfItems() ? index : -1;
    showSelection();
}

void PopUpButton::selectItemWithTitle(const std::string& title) {
    for (int i = 0; i < numberOfItems(); ++i)
        if (menu_->items()[size_t(i)]->title() == title) return selectItemAtIndex(i);
    selectItemAtIndex(-1);
}

void PopUpButton::showSelection() {
    MenuItem* item = selectedItem();
    setTitle(item ? item->title() : std::string());
    setImage(item ? item->image() : nullptr);
}

void PopUpButton::mouseDown(const MouseEvent&) {
    if (!isEnabled() || numberOfItems() == 0) return;
    QMenu popup;
    bool pictures = false;
    for (int i = 0; i < numberOfItems(); ++i) {
        const auto& item = menu_->items()[size_t(i)];
        QAction* action = popup.addAction(toQString(item->title()));
        action->setCheckable(true);
        action->setChecked(i == selected_);
        action->setData(i);
        if (ImagePtr image = item->image()) {
            action->setIcon(QIcon(QPixmap::fromImage(image->render(2.0))));
            pictures = true;
        }
    }
    // The picture style is set only when at least one item has an image.
    if (pictures) popup.setStyle(&MenuPictureStyle::shared());
    if (menuLook) {
        QPalette palette = popup.palette();
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            palette.setColor(role, toQColor(menuLook->background));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, toQColor(menuLook->text));
        palette.setColor(QPalette::Highlight, toQColor(menuLook->selectedBackground));
        palette.setColor(QPalette::HighlightedText, toQColor(menuLook->selectedText));
        popup.setPalette(palette);
    }
    // exec blocks until the menu closes and opens it at the button's bottom-left corner. A
    // dismissal returns null, which leaves the selection as it was and sends no action.
    QAction* chosen = popup.exec(mapToGlobal(QPoint(0, height())));
    if (!chosen) return;
    selectItemAtIndex(chosen->data().toInt());
    sendAction();
}

}  // namespace wv
