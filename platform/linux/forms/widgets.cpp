#include "platform/linux/forms/widgets.h"

#include <QMouseEvent>
#include <QSignalBlocker>
#include <limits>
#include <utility>

namespace forms_qt {

TaskListWidget::TaskListWidget(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  // Long entries are cut at the edge rather than scrolled to.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TaskListWidget::Append(const QString& text) {
  addItem(text);
  newIndex_ = count() - 1;
  item(newIndex_)->setData(Qt::UserRole, 0);
}

void TaskListWidget::RemoveAll() {
  const QSignalBlocker quiet(this);
  clear();
  newIndex_ = -1;
}

int TaskListWidget::SelectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.front().row();
}

void TaskListWidget::SelectRowQuietly(int row) {
  const QSignalBlocker quiet(this);
  if (row < 0) {
    clearSelection();
    return;
  }
  setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  scrollToItem(item(row));
}

QItemSelectionModel::SelectionFlags TaskListWidget::selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const {
  if (!index.isValid()) {
    return QItemSelectionModel::NoUpdate;
  }
  const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
  if (command.testAnyFlags(QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) {
    return selectionModel()->isSelected(index) ? QItemSelectionModel::NoUpdate
                                               : QItemSelectionModel::ClearAndSelect;
  }
  return command;
}

PictureButton::PictureButton(QWidget* parent, std::function<void()> onClick)
    : QLabel(parent), onClick_(std::move(onClick)) {
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFocusPolicy(Qt::NoFocus);
}

void PictureButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  pressed_ = true;
  event->accept();
}

void PictureButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  pressed_ = false;
  event->accept();
  if (rect().contains(event->position().toPoint())) {
    onClick_();
  }
}

CaptionLabel::CaptionLabel(QWidget* parent, bool autoSize) : QLabel(parent), autoSize_(autoSize) {
  setTextFormat(Qt::PlainText);
}

void CaptionLabel::SetCaption(const QString& caption) {
  setText(caption);
  if (autoSize_) {
    resize(sizeHint().width(), height());
  }
}

// A line edit keeps 32,767 characters by default; a title may be longer and is shown whole.
DetailBox::DetailBox(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(std::numeric_limits<int>::max());
}

void DetailBox::SetContent(const QString& text) {
  setText(text);
  setCursorPosition(0);
}

void DetailBox::SetToolTipText(const QString& text) {
  toolTipText_ = text;
  // Qt would render a tooltip that looks like markup as markup: escape it and keep it on
  // one line, as plain tooltips are.
  setToolTip(Qt::mightBeRichText(text)
                 ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped())
                 : text);
}

}  // namespace forms_qt
