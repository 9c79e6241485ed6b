/*
 * Registers one accessibility factory with Qt that replaces the default interfaces of three
 * widgets. The Form1 window gets the Window role. The combo box named Combo1 reports its current
 * entry as its value and keeps its own accessible name. A TextProgressBar reports its text as its
 * value and answers numeric value queries from the bar. Any other object gets nullptr, so Qt keeps
 * its own interface for it.
 */
#include "ui/accessible.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QComboBox>

#include "ui/form1.h"
#include "ui/progress_bar.h"

namespace oq::ui {

namespace {

// Qt reads a non-editable combo box's current entry as its name on Linux, so
// every choice was announced as the box's name.
class NamedComboBox final : public QAccessibleWidget {
 public:
  explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
  QString text(QAccessible::Text t) const override {
    const auto* box = static_cast<const QComboBox*>(widget());
    if (t == QAccessible::Value) return box->currentText();
    // An empty accessible name falls through to Qt's default naming.
    if (t == QAccessible::Name && !box->accessibleName().isEmpty()) return box->accessibleName();
    return QAccessibleWidget::text(t);
  }
};

class TextProgress final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit TextProgress(TextProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
  void* interface_cast(QAccessible::InterfaceType t) override {
    // Without this cast, Qt would not find the value interface, since QAccessibleWidget knows
    // nothing of the second base.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return bar()->text();
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return bar()->value(); }
  // Writes are ignored.
  void setCurrentValue(const QVariant&) override {}  // shows progress, takes none
  QVariant maximumValue() const override { return bar()->maximum(); }
  QVariant minimumValue() const override { return bar()->minimum(); }
  QVariant minimumStepSize() const override { return 0; }

 private:
  TextProgressBar* bar() const { return static_cast<TextProgressBar*>(widget()); }
};

QAccessibleInterface* windowInterfaces(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (className == QLatin1String(Form1::staticMetaObject.className()))
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  // Only the box with this object name is replaced; other combo boxes keep Qt's interface.
  if (className == QLatin1String("QComboBox") && object->objectName() == QLatin1String("Combo1"))
    return new NamedComboBox(static_cast<QComboBox*>(object));
  if (className == QLatin1String("QProgressBar")) {
    // A plain QProgressBar fails the cast and keeps Qt's interface.
    if (auto* bar = dynamic_cast<TextProgressBar*>(object)) return new TextProgress(bar);
  }
  return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
  // The static's initializer runs only on the first call, so the factory is installed once.
  static const bool installed = [] {
    QAccessible::installFactory(&windowInterfaces);
    return true;
  }();
  (void)installed;
}

}  // namespace oq::ui
