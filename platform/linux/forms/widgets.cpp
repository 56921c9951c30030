#include "platform/linux/forms/widgets.h"

#include <QAction>
#include <QByteArray>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QSignalBlocker>
#include <QVariant>
#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "platform/forms.h"

namespace forms_qt {
namespace {

constexpr int kDotsPerInchOfOnePixel = 96;

// A dotted frame just inside the rectangle, one pixel wide at 96 dots per inch and wider with
// the density, so that it stays visible on every screen.
void DrawFocusFrame(QWidget& device, const QRect& rect, const QColor& colour) {
  const int width = std::max(1, device.logicalDpiY() / kDotsPerInchOfOnePixel);
  QPainter painter(&device);
  QPen pen(colour, width, Qt::DotLine);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const int inset = width / 2;
  painter.drawRect(rect.adjusted(inset, inset, -inset - 1, -inset - 1));
}

int ModifierMask(Qt::KeyboardModifiers modifiers) {
  int mask = 0;
  mask |= modifiers.testFlag(Qt::ShiftModifier) ? forms::vbShiftMask : 0;
  mask |= modifiers.testFlag(Qt::ControlModifier) ? forms::vbCtrlMask : 0;
  mask |= modifiers.testFlag(Qt::AltModifier) ? forms::vbAltMask : 0;
  return mask;
}

}  // namespace

TaskListWidget::TaskListWidget(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  // Long entries are cut at the edge rather than scrolled to.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

namespace {

// The exact bytes of an entry's text where the shown text may not give them back: titles and
// names come from other programs and need not be valid UTF-8.
constexpr int kTextBytesRole = Qt::UserRole + 1;

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80u; });
}

}  // namespace

// The entry gets its data before it joins the list: an entry of the list tells the view of
// each change to its data, one signal each. Plain ASCII, most of what a list holds, comes back
// from the shown text byte for byte, and needs no copy of its bytes.
void TaskListWidget::Append(const std::string& text) {
  auto* entry = new QListWidgetItem(QString::fromStdString(text));
  if (!IsAscii(text)) {
    entry->setData(kTextBytesRole, QByteArray::fromStdString(text));
  }
  addItem(entry);
  newIndex_ = count() - 1;
}

std::string TaskListWidget::TextOf(const QListWidgetItem& entry) {
  const QVariant bytes = entry.data(kTextBytesRole);
  return bytes.isValid() ? bytes.toByteArray().toStdString() : entry.text().toStdString();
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

QPoint TaskListWidget::PopupPlace() const {
  const QRect visible = viewport()->rect();
  const int row = SelectedRow();
  QPoint place = visible.topLeft();
  if (row >= 0) {
    const QRect entry = visualItemRect(item(row));
    if (visible.intersects(entry)) {
      place = QPoint(entry.left(), std::min(entry.bottom() + 1, visible.bottom()));
    }
  }
  return viewport()->mapToGlobal(place);
}

void TaskListWidget::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Delete && onDeleteKey) {
    event->accept();
    onDeleteKey(ModifierMask(modifiers));
    return;
  }
  const bool contextMenuKey = (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) ||
                              (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier);
  if (contextMenuKey && onContextMenuKey) {
    event->accept();
    onContextMenuKey();
    return;
  }
  QListWidget::keyPressEvent(event);
}

// The Menu key may reach the list as a context-menu request of its own; a click of the right
// mouse button asks for nothing, as before.
void TaskListWidget::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Keyboard && onContextMenuKey) {
    event->accept();
    onContextMenuKey();
    return;
  }
  QListWidget::contextMenuEvent(event);
}

// The entry that the arrow keys move from carries a dotted frame while the list has the focus,
// drawn over the style's own marks in the colour of that entry's text.
void TaskListWidget::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  const QModelIndex current = currentIndex();
  if (!hasFocus() || !current.isValid()) {
    return;
  }
  const bool selected = selectionModel()->isSelected(current);
  DrawFocusFrame(*viewport(), visualRect(current),
                 palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
}

FocusFramedButton::FocusFramedButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {}

void FocusFramedButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  if (hasFocus()) {
    const int inset = std::max(3, 3 * logicalDpiY() / kDotsPerInchOfOnePixel);
    DrawFocusFrame(*this, rect().adjusted(inset, inset, -inset, -inset),
                   palette().color(QPalette::ButtonText));
  }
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

void PictureButton::SetPicture(const QImage& picture) {
  picture_ = picture.convertToFormat(QImage::Format_ARGB32);
  ShowPictureOnPalette();
}

void PictureButton::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !picture_.isNull()) {
    ShowPictureOnPalette();
  }
}

void PictureButton::ShowPictureOnPalette() {
  // What WCAG asks of the parts of a graphic a user must see to use it.
  constexpr double kLeastContrast = 3.0;
  const QColor background = palette().color(backgroundRole());
  QColor ink = palette().color(foregroundRole());
  if (ContrastRatio(ink, background) < kLeastContrast) {
    ink = ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background)
              ? QColor(Qt::black)
              : QColor(Qt::white);
  }
  QImage shown = picture_;
  for (int y = 0; y < shown.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(shown.scanLine(y));
    for (int x = 0; x < shown.width(); ++x) {
      const int alpha = qAlpha(row[x]);
      if (alpha != 0 && ContrastRatio(QColor::fromRgb(row[x]), background) < kLeastContrast) {
        row[x] = qRgba(ink.red(), ink.green(), ink.blue(), alpha);
      }
    }
  }
  setPixmap(QPixmap::fromImage(shown));
}

namespace {

// The fifth root of a number of (0, 1], by Newton's method from above, where it falls steadily
// and then fast: exact to the last digits of a double well within the steps taken.
constexpr double FifthRoot(double value) {
  constexpr int kSteps = 64;
  double root = 1.0;
  for (int step = 0; step < kSteps; ++step) {
    const double fourth = root * root * root * root;
    root -= (fourth * root - value) / (5.0 * fourth);
  }
  return root;
}

// An sRGB channel of 0 to 255 made linear, as WCAG 2 defines it: ((c + 0.055) / 1.055)^2.4
// above the dark end. The table is made when the program is compiled: at run time the
// contrast of a picture's every pixel then costs no call into the maths library, whose pages
// its start would otherwise load for this alone.
constexpr std::array<double, 256> LinearChannels() {
  std::array<double, 256> linear{};
  for (std::size_t level = 0; level < linear.size(); ++level) {
    const double channel = static_cast<double>(level) / 255.0;
    const double base = (channel + 0.055) / 1.055;
    linear[level] = channel <= 0.04045 ? channel / 12.92 : base * base * FifthRoot(base * base);
  }
  return linear;
}

constexpr std::array<double, 256> kLinearChannels = LinearChannels();

constexpr bool Near(double value, double expected) {
  return value - expected < 1e-12 && expected - value < 1e-12;
}
static_assert(Near(kLinearChannels[128], 0.21586050011389926) &&
                  Near(kLinearChannels[200], 0.5775804404296506) && Near(kLinearChannels[255], 1.0),
              "the table holds the sRGB curve");

}  // namespace

double RelativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  const auto linear = [](int level) { return kLinearChannels[static_cast<std::size_t>(level)]; };
  return 0.2126 * linear(rgb.red()) + 0.7152 * linear(rgb.green()) + 0.0722 * linear(rgb.blue());
}

double ContrastRatio(const QColor& first, const QColor& second) {
  const double a = RelativeLuminance(first);
  const double b = RelativeLuminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

CaptionLabel::CaptionLabel(QWidget* parent, bool autoSize) : QLabel(parent), autoSize_(autoSize) {
  setTextFormat(Qt::PlainText);
}

void CaptionLabel::Place(const QSize& room) {
  room_ = room;
  describedFont_ = font();
  FitText();
}

void CaptionLabel::SetCaption(const QString& caption) {
  setText(caption);
  FitText();
}

// What the label needs to show its text whole in the font: as the label measures itself.
QSize CaptionLabel::TextSize(const QFont& font) const {
  constexpr int kUnbounded = 100000;
  const QFontMetrics metrics(font);
  const QRect text =
      metrics.boundingRect(QRect(0, 0, kUnbounded, kUnbounded),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, this->text());
  return {text.width(), std::max(text.height(), metrics.height())};
}

void CaptionLabel::FitText() {
  // Below this a caption is no longer legible; it is shown cut rather than smaller.
  constexpr int kSmallestPixelSize = 6;
  if (!room_.isValid()) {
    return;
  }
  QFont fitted = describedFont_;
  QSize needed = TextSize(fitted);
  for (int pixels = QFontInfo(fitted).pixelSize() - 1;
       (needed.width() > room_.width() || needed.height() > room_.height()) &&
       pixels >= kSmallestPixelSize;
       --pixels) {
    fitted.setPixelSize(pixels);
    needed = TextSize(fitted);
  }
  if (fitted != font()) {
    setFont(fitted);
  }
  if (autoSize_) {
    resize(needed.boundedTo(room_));
  }
}

// A line edit keeps 32,767 characters by default; a title may be longer and is shown whole.
DetailBox::DetailBox(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(std::numeric_limits<int>::max());
  connect(this, &QLineEdit::selectionChanged, this, &DetailBox::OfferSelection);
}

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

// Whether the face alone has every character of the text but the isolate marks.
bool FaceHasAllButTheMarks(const QFont& face, const QString& text) {
  QFont alone = face;
  alone.setStyleStrategy(QFont::NoFontMerging);
  const QFontMetrics metrics(alone);
  for (const char32_t character : text.toUcs4()) {
    if (character != kFirstStrongIsolate && character != kPopDirectionalIsolate &&
        !metrics.inFontUcs4(character)) {
      return false;
    }
  }
  return true;
}

}  // namespace

QString DetailBox::SelectionToCopy() const {
  QString copied = selectedText();
  copied.remove(QChar(kFirstStrongIsolate));
  copied.remove(QChar(kPopDirectionalIsolate));
  return copied;
}

void DetailBox::CopySelection() const {
  if (hasSelectedText()) {
    QGuiApplication::clipboard()->setText(SelectionToCopy(), QClipboard::Clipboard);
  }
}

void DetailBox::OfferSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (hasSelectedText() && clipboard->supportsSelection()) {
    clipboard->setText(SelectionToCopy(), QClipboard::Selection);
  }
}

void DetailBox::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// The line edit's own menu, whose Copy copies as the box does.
void DetailBox::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu(createStandardContextMenu());
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QStringLiteral("edit-copy") ||
        action->text().startsWith(QLineEdit::tr("&Copy"))) {
      disconnect(action, &QAction::triggered, nullptr, nullptr);
      connect(action, &QAction::triggered, this, &DetailBox::CopySelection);
    }
  }
  menu->exec(event->globalPos());
}

void DetailBox::SetContent(const QString& text) {
  DrawFromOwnFaceWherePossible(text);
  setText(text);
  setCursorPosition(0);
  if (!toolTipSetByProgram_) {
    ShowToolTip(text);
  }
}

// The isolate marks around another program's text are invisible, and no face needs to draw
// them; but a mark the box's face lacks sends Qt through the fallback faces for one that has it,
// which costs a search of the whole font configuration and one more face loaded (Symbola). Where
// the box's face has every other character of the text, the box draws from that face alone: the
// marks still keep the text apart, since Qt's bidirectional algorithm reads them whatever the
// face, and the shaper leaves them out of the drawing as the invisible characters they are. A
// text with a character the face lacks is drawn with the fallback faces, as any text is.
void DetailBox::DrawFromOwnFaceWherePossible(const QString& text) {
  const QFont::StyleStrategy strategy =
      FaceHasAllButTheMarks(font(), text) ? QFont::NoFontMerging : QFont::PreferDefault;
  if (font().styleStrategy() != strategy) {
    QFont drawn = font();
    drawn.setStyleStrategy(strategy);
    setFont(drawn);
  }
}

void DetailBox::SetToolTipText(const QString& text) {
  toolTipText_ = text;
  toolTipSetByProgram_ = true;
  ShowToolTip(text);
}

void DetailBox::ShowToolTip(const QString& text) {
  // Qt would render a tooltip that looks like markup as markup: escape it and keep it on
  // one line, as plain tooltips are.
  setToolTip(Qt::mightBeRichText(text)
                 ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped())
                 : text);
}

// Whatever brings the focus here selects the whole text. The click that brings it would put
// the cursor where it pressed: the whole text is selected again when it is let go, unless the
// user dragged over a part of it.
void DetailBox::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  selectAll();
  selectAllOnRelease_ = event->reason() == Qt::MouseFocusReason;
}

// A box without a border would show its focus only by its caret.
void DetailBox::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  if (hasFocus()) {
    DrawFocusFrame(*this, rect(), palette().color(QPalette::Text));
  }
}

void DetailBox::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  if (selectAllOnRelease_ && !hasSelectedText()) {
    selectAll();
  }
  selectAllOnRelease_ = false;
  // The line edit has just offered its raw selection.
  OfferSelection();
}

}  // namespace forms_qt
