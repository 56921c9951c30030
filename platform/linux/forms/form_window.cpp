#include "platform/linux/forms/form_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <utility>

#include "platform/linux/forms/accessibility.h"
#include "platform/linux/forms/embedded_images.h"
#include "platform/linux/forms/fonts.h"
#include "platform/linux/forms/runtime.h"
#include "platform/linux/forms/widgets.h"

namespace forms_qt {
namespace {

using forms::ControlKind;
using forms::ControlSpec;
using forms::Event;
using forms::EventSource;

// A runtime error number for failures that are not the program's own runtime errors.
constexpr int kInternalError = 51;

constexpr double kTwipsPerInch = 1440.0;

// The states in which a window manager gives a window a size other than its own.
constexpr Qt::WindowStates kGrown = Qt::WindowMaximized | Qt::WindowFullScreen;

// An image is embedded once per size it is drawn at, from NAME-SIZE.png.
constexpr std::array<int, 4> kImageSizes{16, 24, 32, 48};

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QIcon IconFromResources(std::string_view name) {
  QIcon icon;
  for (const int size : kImageSizes) {
    if (const EmbeddedImage* image = FindEmbeddedImage(name, size)) {
      icon.addPixmap(QPixmap::fromImage(ImageOf(*image)));
    }
  }
  return icon;
}

// A picture shows its image at the image's own size: the smallest one embedded.
QImage PictureFromResources(std::string_view name) {
  for (const int size : kImageSizes) {
    if (const EmbeddedImage* image = FindEmbeddedImage(name, size)) {
      return ImageOf(*image);
    }
  }
  return {};
}

QString ControlName(const ControlSpec& control) {
  return control.arrayIndex < 0
             ? FromView(control.name)
             : QStringLiteral("%1(%2)").arg(FromView(control.name)).arg(control.arrayIndex);
}

Qt::Alignment HorizontalAlignment(forms::TextAlign align) {
  switch (align) {
    case forms::TextAlign::Center:
      return Qt::AlignHCenter;
    case forms::TextAlign::Right:
      return Qt::AlignRight;
    case forms::TextAlign::Left:
      break;
  }
  return Qt::AlignLeft;
}

Qt::WindowFlags WindowFlagsFor(const forms::FormSpec& spec) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (spec.minButton) {
    flags |= Qt::WindowMinimizeButtonHint;
  }
  if (spec.maxButton) {
    flags |= Qt::WindowMaximizeButtonHint;
  }
  return flags;
}

// Counts a handler as running for its scope's lifetime, however it ends.
class HandlerRunning {
 public:
  explicit HandlerRunning(int& count) : count_(count) { ++count_; }
  HandlerRunning(const HandlerRunning&) = delete;
  HandlerRunning& operator=(const HandlerRunning&) = delete;
  ~HandlerRunning() { --count_; }

 private:
  int& count_;
};

// The room a label may fill from its top left corner, within the form: its own size, or with
// autoSize as far as the form's edges.
QSize LabelRoom(const ControlSpec& control, const QRect& box, const QRect& client) {
  const QSize toEdges(client.right() + 1 - box.left(), client.bottom() + 1 - box.top());
  return control.autoSize ? toEdges : box.size().boundedTo(toEdges);
}

// From the bottom up: frames, transparent labels, opaque labels, then the controls that are
// windows of their own.
int StackingLayer(const ControlSpec& control) {
  switch (control.kind) {
    case ControlKind::Frame:
      return 0;
    case ControlKind::Label:
      return control.transparentBack ? 1 : 2;
    default:
      return 3;
  }
}

void FillWithButtonFace(QWidget& widget, QPalette::ColorRole role) {
  QPalette palette = widget.palette();
  palette.setColor(role, palette.color(QPalette::Button));
  widget.setPalette(palette);
}

}  // namespace

FormWindow::FormWindow(const forms::FormSpec& spec, forms::EventSink& sink)
    : spec_(spec),
      sink_(sink),
      pixelsPerTwip_(QGuiApplication::primaryScreen()->logicalDotsPerInch() / kTwipsPerInch) {
  InstallAccessibleObjects();
  BuildWindow();
  BuildControls();
  TieLabelsToControls();
  StackControls();
  ChainFocusOrder();
  BuildMenu();
  focusWatch_ =
      connect(qApp, &QApplication::focusChanged, this, [this] { ShowWhichButtonEnterClicks(); });
}

FormWindow::~FormWindow() { disconnect(focusWatch_); }

int FormWindow::ToPixels(int twips) const { return qRound(twips * pixelsPerTwip_); }

void FormWindow::BuildWindow() {
  setObjectName(FromView(spec_.name));
  setWindowFlags(WindowFlagsFor(spec_));
  setWindowTitle(FromView(spec_.caption));
  setWindowIcon(IconFromResources(spec_.icon));
  setFont(FormFont());
  const QSize client(ToPixels(spec_.clientWidth), ToPixels(spec_.clientHeight));
  if (spec_.fixedSingleBorder) {
    setFixedSize(client);
  } else {
    resize(client);
  }
}

void FormWindow::BuildControls() {
  controls_.reserve(spec_.controls.size());
  for (std::size_t row = 0; row < spec_.controls.size(); ++row) {
    const ControlSpec& control = spec_.controls[row];
    QWidget* widget = BuildControl(control, static_cast<int>(row));
    widget->setObjectName(ControlName(control));
    widget->setGeometry(ToPixels(control.left), ToPixels(control.top), ToPixels(control.width),
                        ToPixels(control.height));
    if (!control.font.face.empty()) {
      widget->setFont(SubstituteFont(control.font));
    }
    if (!control.toolTip.empty()) {
      widget->setToolTip(FromView(control.toolTip));
    }
    if (!control.accessibleName.empty()) {
      widget->setAccessibleName(FromView(control.accessibleName));
    }
    if (!control.accessibleDescription.empty()) {
      widget->setAccessibleDescription(FromView(control.accessibleDescription));
    }
    if (control.tabOrder < 0) {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    if (!control.visible) {
      widget->hide();
    }
    // Labels fit their caption to their room once their font is set.
    if (auto* label = dynamic_cast<CaptionLabel*>(widget)) {
      label->SetLive(control.liveRegion);
      label->Place(LabelRoom(control, widget->geometry(), rect()));
      label->SetCaption(FromView(control.caption));
    }
    controls_.push_back(widget);
  }
}

// A label that names a control is its buddy: screen readers then take the label's caption, as
// it is at the time, for the control's name, and know the two belong together.
void FormWindow::TieLabelsToControls() {
  for (std::size_t row = 0; row < spec_.controls.size(); ++row) {
    const int named = spec_.controls[row].labelFor;
    if (auto* label = dynamic_cast<QLabel*>(controls_[row]); label != nullptr && named >= 0) {
      label->setBuddy(ControlWidget(named));
    }
  }
}

// Frames are containers, drawn behind the controls they share their place with. Labels are
// drawn on the form itself, behind every control that is a window of its own; among them, an
// opaque label stands above the transparent ones, so that a status text it shows hides what
// it covers instead of mixing with it.
void FormWindow::StackControls() {
  std::vector<std::pair<int, QWidget*>> layers;
  for (std::size_t row = 0; row < spec_.controls.size(); ++row) {
    layers.emplace_back(StackingLayer(spec_.controls[row]), controls_[row]);
  }
  std::stable_sort(layers.begin(), layers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [layer, widget] : layers) {
    widget->raise();
  }
}

QWidget* FormWindow::BuildControl(const ControlSpec& control, int row) {
  switch (control.kind) {
    case ControlKind::ListBox:
      return BuildListBox(control, row);
    case ControlKind::Picture:
      return BuildPicture(control, row);
    case ControlKind::Label:
      return BuildLabel(control);
    case ControlKind::TextBox:
      return BuildTextBox(control);
    case ControlKind::Frame:
      return BuildFrame();
    case ControlKind::CommandButton:
      return BuildCommandButton(control, row);
  }
  throw std::logic_error("unknown control kind");
}

QWidget* FormWindow::BuildListBox(const ControlSpec&, int row) {
  auto* list = new TaskListWidget(this);
  const EventSource source{EventSource::Kind::Control, row};
  connect(list, &QListWidget::itemSelectionChanged, this, [this, list, source] {
    if (list->SelectedRow() >= 0) {
      Post(Event::Click, source);
    }
  });
  connect(list, &QListWidget::itemDoubleClicked, this,
          [this, source] { Post(Event::DblClick, source); });
  list->onDeleteKey = [this, row](int shift) {
    Post(Event::KeyDown, {.kind = EventSource::Kind::Control,
                          .row = row,
                          .keyCode = forms::vbKeyDelete,
                          .shift = shift});
  };
  list->onContextMenuKey = [this, source] { Post(Event::ContextMenu, source); };
  return list;
}

QWidget* FormWindow::BuildPicture(const ControlSpec& control, int row) {
  auto* picture = new PictureButton(this, [this, row] {
    Post(Event::Click, {EventSource::Kind::Control, row});
  });
  picture->SetPicture(PictureFromResources(control.image));
  return picture;
}

QWidget* FormWindow::BuildLabel(const ControlSpec& control) {
  auto* label = new CaptionLabel(this, control.autoSize);
  label->setAlignment(HorizontalAlignment(control.align) | Qt::AlignTop);
  label->setAutoFillBackground(!control.transparentBack);
  if (control.buttonFaceBack) {
    FillWithButtonFace(*label, QPalette::Window);
  }
  return label;
}

QWidget* FormWindow::BuildTextBox(const ControlSpec& control) {
  auto* box = new DetailBox(this);
  box->setReadOnly(control.locked);
  box->setFrame(control.border);
  box->setAlignment(HorizontalAlignment(control.align) | Qt::AlignVCenter);
  if (control.buttonFaceBack) {
    FillWithButtonFace(*box, QPalette::Base);
  }
  box->SetContent(FromView(control.caption));
  return box;
}

QWidget* FormWindow::BuildFrame() {
  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  frame->setFrameShadow(QFrame::Sunken);
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  return frame;
}

QWidget* FormWindow::BuildCommandButton(const ControlSpec& control, int row) {
  auto* button = new FocusFramedButton(FromView(control.caption), this);
  // Enter clicks the button that has the focus; elsewhere it clicks the default button.
  button->setAutoDefault(true);
  if (control.isDefault) {
    button->setDefault(true);
    defaultButton_ = button;
  }
  if (control.isCancel) {
    cancelButton_ = button;
  }
  connect(button, &QPushButton::clicked, this, [this, row] {
    Post(Event::Click, {EventSource::Kind::Control, row});
  });
  return button;
}

void FormWindow::ChainFocusOrder() {
  std::vector<std::pair<int, QWidget*>> chain;
  for (std::size_t row = 0; row < spec_.controls.size(); ++row) {
    if (spec_.controls[row].tabOrder >= 0) {
      chain.emplace_back(spec_.controls[row].tabOrder, controls_[row]);
    }
  }
  std::sort(chain.begin(), chain.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < chain.size(); ++i) {
    setTabOrder(chain[i - 1].second, chain[i].second);
  }
  firstFocus_ = chain.empty() ? nullptr : chain.front().second;
}

// The form's menu only ever opens as a popup: the window has no menu bar.
void FormWindow::BuildMenu() {
  menu_ = new QMenu(FromView(spec_.menu.caption), this);
  menu_->setObjectName(FromView(spec_.menu.name));
  for (std::size_t row = 0; row < spec_.menu.items.size(); ++row) {
    const forms::MenuItemSpec& item = spec_.menu.items[row];
    QAction* action =
        item.caption == "-" ? menu_->addSeparator() : menu_->addAction(FromView(item.caption));
    action->setObjectName(FromView(item.name));
    action->setData(static_cast<int>(row));
    action->setEnabled(item.enabled);
    // An item is chosen by the menu's own keys and clicks, which close the menu first, and also
    // by a press through its accessible action, which only triggers it: the menu is closed
    // here too, so that either way the menu goes and the item's Click runs once it has.
    connect(action, &QAction::triggered, this, [this, action] {
      triggeredItem_ = action;
      menu_->close();
    });
    menuActions_.push_back(action);
  }
}

// The default button shows that Enter clicks it whenever no other command button has the focus
// (a command button with the focus takes Enter itself, and shows that instead).
void FormWindow::ShowWhichButtonEnterClicks() {
  if (defaultButton_ == nullptr) {
    return;
  }
  QWidget* focused = focusWidget();
  const bool otherButtonFocused =
      focused != defaultButton_ && qobject_cast<QPushButton*>(focused) != nullptr;
  defaultButton_->setDefault(!otherButtonFocused);
}

QWidget* FormWindow::ControlWidget(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= controls_.size()) {
    throw std::logic_error("row " + std::to_string(row) + " is outside the control table");
  }
  return controls_[static_cast<std::size_t>(row)];
}

QAction& FormWindow::MenuAction(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= menuActions_.size()) {
    throw std::logic_error("row " + std::to_string(row) + " is outside the menu");
  }
  return *menuActions_[static_cast<std::size_t>(row)];
}

std::uint32_t FormWindow::Handle() { return static_cast<std::uint32_t>(winId()); }

void FormWindow::ShowCentred() {
  Handle();
  windowHandle()->installEventFilter(this);
  // The frame's size is known only once the window manager has framed the window: the window
  // goes near the centre now, and exactly there when it is first exposed. Positions are given
  // for the client area, which window managers keep where they are told (static gravity).
  CentreFrame(QMargins());
  if (firstFocus_ != nullptr) {
    firstFocus_->setFocus();
  }
  show();
  raise();
  activateWindow();
}

void FormWindow::CentreFrame(const QMargins& frameMargins) {
  QRect frame = QRect(QPoint(), size()).marginsAdded(frameMargins);
  frame.moveCenter(screen()->geometry().center());
  setGeometry(frame.marginsRemoved(frameMargins));
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && !frameCentred_ && watched == windowHandle() &&
      windowHandle()->isExposed()) {
    frameCentred_ = true;
    CentreFrame(windowHandle()->frameMargins());
  }
  return QWidget::eventFilter(watched, event);
}

int FormWindow::RunUntilUnloaded() {
  if (!unloaded_) {
    loop_.exec();
  }
  return 0;
}

void FormWindow::Unload() {
  if (unloaded_) {
    return;
  }
  unloaded_ = true;
  menu_->close();
  hide();
  loop_.quit();
}

void FormWindow::PopupMenu() { ShowMenu(QCursor::pos(), false); }

void FormWindow::PopupMenuAtSelectedEntry(int row) {
  ShowMenu(ControlAt<TaskListWidget>(row).PopupPlace(), true);
}

// A menu opened from the keyboard starts on its first item that can be chosen, so that Enter
// and the arrow keys work at once. The item is chosen once the menu shows: showing it would
// otherwise clear the choice.
//
// One key may ask for the menu twice (the Menu key comes to the list both as a key and as a
// context-menu request), and the second request runs while the first one's menu waits for the
// user. It is ignored: opening the open menu again would run a second wait on the same menu,
// and closing the menu would then end only one of the two.
void FormWindow::ShowMenu(const QPoint& place, bool fromKeyboard) {
  if (menu_->isVisible()) {
    return;
  }
  if (fromKeyboard) {
    QMetaObject::invokeMethod(
        this, [this] { HighlightFirstEnabledItem(); }, Qt::QueuedConnection);
  }
  triggeredItem_ = nullptr;
  menu_->exec(place);
  const QAction* chosen = std::exchange(triggeredItem_, nullptr);
  if (chosen != nullptr) {
    RaiseFromCall(Event::Click, {EventSource::Kind::MenuItem, chosen->data().toInt()});
  }
}

void FormWindow::HighlightFirstEnabledItem() {
  if (!menu_->isVisible()) {
    return;
  }
  for (QAction* action : menu_->actions()) {
    if (!action->isSeparator() && action->isEnabled() && action->isVisible()) {
      menu_->setActiveAction(action);
      return;
    }
  }
}

void FormWindow::Raise(Event event, EventSource source) {
  try {
    RunFirstYieldInFull();
    RaiseFromCall(event, source);
  } catch (const forms::RuntimeError& error) {
    ReportUntrappedErrorAndEnd(error.Number(), error.what());
  } catch (const std::exception& error) {
    ReportUntrappedErrorAndEnd(kInternalError, error.what());
  }
}

void FormWindow::RaiseFromCall(Event event, EventSource source) {
  const HandlerRunning running(handlersRunning_);
  sink_.Raise(event, source);
}

void FormWindow::Post(Event event, EventSource source) {
  QMetaObject::invokeMethod(
      this,
      [this, event, source] {
        if (!unloaded_) {
          Raise(event, source);
        }
      },
      Qt::QueuedConnection);
}

QPushButton* FormWindow::ButtonForKey(const QKeyEvent& event) const {
  if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    return nullptr;
  }
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return defaultButton_;
    case Qt::Key_Escape:
      return cancelButton_;
    default:
      return nullptr;
  }
}

// A window manager may grow a fixed-size window all the same (fluxbox honours a request to
// maximize it): the form then takes back its state and its size. Only a few times in a row,
// so that a window manager that insists is not fought without end.
void FormWindow::KeepFixedSize() {
  constexpr int kMostRetakesInARow = 3;
  if (!spec_.fixedSingleBorder || unloaded_) {
    return;
  }
  const QSize fixed = minimumSize();
  if (size() == fixed && !(windowState() & kGrown)) {
    sizeRetakes_ = 0;
    return;
  }
  if (sizeRetakes_ >= kMostRetakesInARow) {
    return;
  }
  ++sizeRetakes_;
  // Once the change has been handled: Qt is still delivering it.
  QMetaObject::invokeMethod(
      this,
      [this, fixed] {
        if (windowState() & kGrown) {
          setWindowState(windowState() & ~kGrown);
        }
        if (size() != fixed) {
          resize(fixed);
        }
      },
      Qt::QueuedConnection);
}

void FormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  KeepFixedSize();
}

void FormWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    KeepFixedSize();
  }
}

// Keys that no control took: Enter clicks the default button, Esc the cancel button.
void FormWindow::keyPressEvent(QKeyEvent* event) {
  QPushButton* button = ButtonForKey(*event);
  if (button != nullptr && button->isVisible() && button->isEnabled()) {
    event->accept();
    button->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Closing from the title bar unloads the form, with nothing asked. Where that happens while a
// handler yields, the program ends at once, as End ends it: nothing of the interrupted
// handler runs on against a form that is gone.
void FormWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  Unload();
  if (handlersRunning_ > 0) {
    EndProgram(EXIT_SUCCESS);
  }
}

}  // namespace forms_qt
