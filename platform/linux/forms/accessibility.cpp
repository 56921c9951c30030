#include "platform/linux/forms/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStringList>

#include "platform/linux/forms/form_window.h"
#include "platform/linux/forms/widgets.h"

namespace forms_qt {
namespace {

// The picture: a button without a Tab stop, marked as opening a popup, whose press action
// does what a click does.
class AccessiblePicture final : public QAccessibleWidget {
 public:
  explicit AccessiblePicture(PictureButton* picture)
      : QAccessibleWidget(picture, QAccessible::ButtonMenu), picture_(picture) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // Bridges that know no pop-up state (AT-SPI in Qt 6.4) still show it as expandable, as
    // menu buttons are.
    state.hasPopup = true;
    state.expandable = true;
    state.collapsed = true;
    state.focusable = false;
    return state;
  }

  QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }

  void doAction(const QString& actionName) override {
    if (actionName == pressAction() || actionName == showMenuAction()) {
      picture_->Press();
    }
  }

  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  PictureButton* picture_;
};

// A label whose every caption is news: a status bar, so that its name changes are read out.
class AccessibleStatus final : public QAccessibleWidget {
 public:
  explicit AccessibleStatus(CaptionLabel* label)
      : QAccessibleWidget(label, QAccessible::StatusBar), label_(label) {}

  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Name ? label_->text() : QAccessibleWidget::text(kind);
  }

 private:
  CaptionLabel* label_;
};

QAccessibleInterface* AccessibleObjectFor(const QString&, QObject* object) {
  if (auto* form = dynamic_cast<FormWindow*>(object)) {
    // A top-level window: a frame, named by its title.
    return new QAccessibleWidget(form, QAccessible::Window);
  }
  if (auto* picture = dynamic_cast<PictureButton*>(object)) {
    return new AccessiblePicture(picture);
  }
  if (auto* label = dynamic_cast<CaptionLabel*>(object); label != nullptr && label->Live()) {
    return new AccessibleStatus(label);
  }
  return nullptr;
}

}  // namespace

void InstallAccessibleObjects() {
  static const bool installed = [] {
    QAccessible::installFactory(AccessibleObjectFor);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace forms_qt
