// The controls' properties, read from and written to their widgets on the running form.
#include <QAction>
#include <QListWidgetItem>
#include <QPushButton>
#include <QString>

#include "platform/forms.h"
#include "platform/linux/forms/form_window.h"
#include "platform/linux/forms/runtime.h"
#include "platform/linux/forms/widgets.h"

namespace forms {
namespace {

using forms_qt::CaptionLabel;
using forms_qt::DetailBox;
using forms_qt::kItemDataRole;
using forms_qt::TaskListWidget;

constexpr int kInvalidPropertyValue = 380;

// Titles and names come from other programs and need not be valid UTF-8. The widgets show them
// as well as Qt can, while the program reads back exactly the bytes it wrote, so that a title
// still finds its window.
constexpr const char* kTextBytesProperty = "quorvelTextBytes";
constexpr const char* kToolTipBytesProperty = "quorvelToolTipBytes";

std::string BytesOf(const QObject& object, const char* property) {
  return object.property(property).toByteArray().toStdString();
}

template <typename Widget>
Widget& WidgetOf(ControlId id) {
  return forms_qt::RunningForm().ControlAt<Widget>(id.row);
}

QListWidgetItem& EntryAt(ControlId id, int index) {
  TaskListWidget& list = WidgetOf<TaskListWidget>(id);
  if (!list.HasRow(index)) {
    throw RuntimeError(kInvalidPropertyArrayIndex, "Invalid property array index");
  }
  return *list.item(index);
}

}  // namespace

void ListBox::Clear() const { WidgetOf<TaskListWidget>(id_).RemoveAll(); }

void ListBox::AddItem(const std::string& text) const { WidgetOf<TaskListWidget>(id_).Append(text); }

int ListBox::NewIndex() const { return WidgetOf<TaskListWidget>(id_).NewIndex(); }

std::int32_t ListBox::ItemData(int index) const {
  return EntryAt(id_, index).data(kItemDataRole).toInt();
}

void ListBox::SetItemData(int index, std::int32_t value) const {
  EntryAt(id_, index).setData(kItemDataRole, value);
}

int ListBox::ListIndex() const { return WidgetOf<TaskListWidget>(id_).SelectedRow(); }

void ListBox::SetListIndex(int index) const {
  TaskListWidget& list = WidgetOf<TaskListWidget>(id_);
  if (index != -1 && !list.HasRow(index)) {
    throw RuntimeError(kInvalidPropertyValue, "Invalid property value");
  }
  list.SelectRowQuietly(index);
  forms_qt::RunningForm().RaiseFromCall(Event::Click, {EventSource::Kind::Control, id_.row});
}

int ListBox::ListCount() const { return WidgetOf<TaskListWidget>(id_).count(); }

std::string ListBox::Text() const {
  const TaskListWidget& list = WidgetOf<TaskListWidget>(id_);
  const int row = list.SelectedRow();
  return row < 0 ? std::string() : TaskListWidget::TextOf(*list.item(row));
}

std::string Label::Caption() const { return WidgetOf<CaptionLabel>(id_).text().toStdString(); }

void Label::SetCaption(const std::string& caption) const {
  WidgetOf<CaptionLabel>(id_).SetCaption(QString::fromStdString(caption));
}

// A label's own setting: a label of a window not yet shown is still visible.
bool Label::Visible() const { return !WidgetOf<CaptionLabel>(id_).isHidden(); }

void Label::SetVisible(bool visible) const { WidgetOf<CaptionLabel>(id_).setVisible(visible); }

std::string TextBox::Text() const { return BytesOf(WidgetOf<DetailBox>(id_), kTextBytesProperty); }

void TextBox::SetText(const std::string& text) const {
  DetailBox& box = WidgetOf<DetailBox>(id_);
  box.SetContent(QString::fromStdString(text));
  box.setProperty(kTextBytesProperty, QByteArray::fromStdString(text));
}

std::string TextBox::ToolTipText() const {
  return BytesOf(WidgetOf<DetailBox>(id_), kToolTipBytesProperty);
}

void TextBox::SetToolTipText(const std::string& text) const {
  DetailBox& box = WidgetOf<DetailBox>(id_);
  box.SetToolTipText(QString::fromStdString(text));
  box.setProperty(kToolTipBytesProperty, QByteArray::fromStdString(text));
}

std::string CommandButton::Caption() const {
  return WidgetOf<QPushButton>(id_).text().toStdString();
}

void CommandButton::SetCaption(const std::string& caption) const {
  WidgetOf<QPushButton>(id_).setText(QString::fromStdString(caption));
}

bool MenuItem::Enabled() const { return forms_qt::RunningForm().MenuAction(id_.row).isEnabled(); }

void MenuItem::SetEnabled(bool enabled) const {
  forms_qt::RunningForm().MenuAction(id_.row).setEnabled(enabled);
}

}  // namespace forms
