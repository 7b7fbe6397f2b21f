#include "accessible_toggle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPushButton>
#include <QVariant>

namespace {

const char* const kToggleProperty = "sonvikToggle";
const char* const kOnProperty = "sonvikToggleOn";

class ToggleAccessible : public QAccessibleWidget {
public:
    explicit ToggleAccessible(QPushButton* button) : QAccessibleWidget(button, QAccessible::Button) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = widget()->property(kOnProperty).toBool();
        return s;
    }
    QStringList actionNames() const override { return {pressAction(), toggleAction()}; }
    // Either action is a click: the handler decides, as for the mouse. The click comes
    // just after the answer, as for Qt's own buttons: its handler may open a box.
    void doAction(const QString& action) override {
        if (action == pressAction() || action == toggleAction()) {
            static_cast<QPushButton*>(widget())->animateClick();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
};

QAccessibleInterface* ToggleFactory(const QString&, QObject* object) {
    if (object != nullptr && object->isWidgetType() && object->property(kToggleProperty).toBool())
        return new ToggleAccessible(static_cast<QPushButton*>(object));
    return nullptr;
}

}  // namespace

void ExposeAsToggle(QPushButton* button) {
    static const bool installed = [] {
        QAccessible::installFactory(&ToggleFactory);
        return true;
    }();
    (void)installed;
    button->setProperty(kToggleProperty, true);
    // An interface made before this (for a name or an icon change) is made again.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button))
        if (dynamic_cast<ToggleAccessible*>(made) == nullptr) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void SetToggleOn(QPushButton* button, bool on) {
    if (button->property(kOnProperty).toBool() == on) return;
    button->setProperty(kOnProperty, on);
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}
