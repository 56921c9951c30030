// The Qt widgets that stand for the form's controls where Qt's own behave differently from
// what the program expects of a list box, a picture, a label or a text box.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string>

namespace forms_qt {

// The number the program keeps with a task list entry: none, read as 0, until it is set.
inline constexpr int kItemDataRole = Qt::UserRole;

// A single-selection list whose selection the user can move but never take away: a click on
// the empty part of the list or a Ctrl+click on the selected entry leaves it selected. The
// list remembers the index of the entry added last.
class TaskListWidget final : public QListWidget {
 public:
  explicit TaskListWidget(QWidget* parent);

  // Adds an entry showing the text, as well as Qt can show bytes that need not be valid UTF-8.
  void Append(const std::string& text);
  // The text of the entry exactly as it was added.
  static std::string TextOf(const QListWidgetItem& entry);
  void RemoveAll();
  int NewIndex() const { return newIndex_; }
  bool HasRow(int row) const { return row >= 0 && row < count(); }
  // -1 while no entry is selected.
  int SelectedRow() const;
  // Selects the row (or nothing for -1) without reporting it as the user's selection.
  void SelectRowQuietly(int row);
  // Where a popup opened from the keyboard goes, in global coordinates: just below the selected
  // entry, or at the top of the list when none is selected or the entry is scrolled away.
  QPoint PopupPlace() const;

  // Delete (with the modifier keys held, as the form's masks) and the keyboard's requests for
  // a context menu (Shift+F10, the Menu key) go to these.
  std::function<void(int shift)> onDeleteKey;
  std::function<void()> onContextMenuKey;

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int newIndex_ = -1;
};

// The contrast of two colours as WCAG 2 measures it, from 1:1 (the same) to 21:1 (black on
// white): from their relative luminances in sRGB.
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& first, const QColor& second);

// A command button whose focus shows as a dotted frame inside its edge, as on classic
// desktops: the style's own focus look can be hard to tell from the default button's.
class FocusFramedButton final : public QPushButton {
 public:
  FocusFramedButton(const QString& caption, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A picture that acts as a button: a left click, released inside it, runs onClick. It takes no
// focus; screen readers see a button that opens a popup, which they can press.
// The picture shows on any palette: a pixel that would stand out from the background by less
// than 3:1 (a navy glyph on a dark theme) is drawn in the palette's text colour instead, again
// whenever the palette changes.
class PictureButton final : public QLabel {
 public:
  PictureButton(QWidget* parent, std::function<void()> onClick);
  // What a click does, for those who cannot click.
  void Press() { onClick_(); }

  void SetPicture(const QImage& picture);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowPictureOnPalette();

  std::function<void()> onClick_;
  bool pressed_ = false;
  QImage picture_;
};

// A label showing plain text that always fits it. The described font is kept where its line
// fits the label's room; where it does not (a substitute face taller or wider than the one
// the form was laid out for), the label takes the largest smaller size of that face that
// fits. With autoSize its width and height follow its text and its top left corner stays.
class CaptionLabel final : public QLabel {
 public:
  CaptionLabel(QWidget* parent, bool autoSize);
  // Takes the label's present font as the described one, and the room it may fill from its
  // top left corner: its own size, or with autoSize up to the edges of the form.
  void Place(const QSize& room);
  void SetCaption(const QString& caption);
  // A live region: each caption is announced to screen readers as it is given.
  void SetLive(bool live) { live_ = live; }
  bool Live() const { return live_; }

 private:
  QSize TextSize(const QFont& font) const;
  void FitText();

  bool autoSize_;
  bool live_ = false;
  QSize room_;
  QFont describedFont_;
};

// A one-line, read-only detail box that can be read whole: its tooltip shows its whole text
// unless the program gives it a tooltip of its own, and it selects all of its text when it
// gets the focus, so that a value wider than the box can be copied at once. A copy (Ctrl+C,
// the context menu, the X selection) leaves out the invisible isolate marks that the program
// puts around another program's text, so that a copied title is the title.
class DetailBox final : public QLineEdit {
 public:
  explicit DetailBox(QWidget* parent);
  // Shows the start of the text, as a box too narrow for it should.
  void SetContent(const QString& text);
  const QString& ToolTipText() const { return toolTipText_; }
  void SetToolTipText(const QString& text);
  // The selected text as a copy gives it.
  QString SelectionToCopy() const;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowToolTip(const QString& text);
  void DrawFromOwnFaceWherePossible(const QString& text);
  void CopySelection() const;
  // Offers the selection to the X selection (middle-click paste), as the line edit does.
  void OfferSelection() const;

  QString toolTipText_;
  bool toolTipSetByProgram_ = false;
  bool selectAllOnRelease_ = false;
};

}  // namespace forms_qt
