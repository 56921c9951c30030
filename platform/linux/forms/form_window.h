// The form as a Qt window: built from its description, it delivers the window's events to the
// form one at a time and keeps the form's own properties.
#pragma once

#include <QEventLoop>
#include <QWidget>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/forms.h"

class QAction;
class QMargins;
class QPoint;
class QMenu;
class QPushButton;

namespace forms_qt {

class FormWindow final : public QWidget {
 public:
  FormWindow(const forms::FormSpec& spec, forms::EventSink& sink);
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;
  ~FormWindow() override;

  // The X window's ID. The native window is created on first use, so that the handle exists
  // (and can be given to the operating-system operations) before the window is shown.
  std::uint32_t Handle();
  // Shows the window centred on its screen, the focus on the first control of the focus order.
  void ShowCentred();
  // Delivers events until the window is unloaded; returns the program's exit status.
  int RunUntilUnloaded();
  void Unload();
  bool Unloaded() const { return unloaded_; }

  const std::string& Tag() const { return tag_; }
  void SetTag(const std::string& tag) { tag_ = tag; }

  // Shows the form's menu at the mouse pointer; the chosen item's Click has run on return.
  // While the menu is already open, a further request returns at once and opens nothing.
  void PopupMenu();
  // Shows it below the selected entry of the list of that row, as opened from the keyboard.
  void PopupMenuAtSelectedEntry(int row);

  // The widget of a row of the control table. A row that is not a control of that kind is
  // a mistake of the program, not a runtime error of the form.
  template <typename Widget>
  Widget& ControlAt(int row) const {
    auto* widget = dynamic_cast<Widget*>(ControlWidget(row));
    if (widget == nullptr) {
      throw std::logic_error("row " + std::to_string(row) + " is no control of that kind");
    }
    return *widget;
  }
  QAction& MenuAction(int row) const;

  // Runs the handler of an event that the user or the runtime started. A runtime error that
  // its handler does not trap is reported, and ends the program.
  void Raise(forms::Event event, forms::EventSource source);
  // Runs the handler of an event that a call of the program raises (setting the list's index,
  // choosing from the popup menu): a runtime error that the handler does not trap goes back
  // to that call, and so to the trap of the handler that made it.
  void RaiseFromCall(forms::Event event, forms::EventSource source);
  // Runs it from the event loop: what the user does inside a Qt widget is handled once the
  // widget's own code is done, so that the handler may refill or reshape that very widget.
  void Post(forms::Event event, forms::EventSource source);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* ControlWidget(int row) const;
  int ToPixels(int twips) const;
  void BuildWindow();
  void BuildControls();
  QWidget* BuildControl(const forms::ControlSpec& control, int row);
  QWidget* BuildListBox(const forms::ControlSpec& control, int row);
  QWidget* BuildPicture(const forms::ControlSpec& control, int row);
  QWidget* BuildLabel(const forms::ControlSpec& control);
  QWidget* BuildTextBox(const forms::ControlSpec& control);
  QWidget* BuildFrame();
  QWidget* BuildCommandButton(const forms::ControlSpec& control, int row);
  void StackControls();
  void ChainFocusOrder();
  void ShowWhichButtonEnterClicks();
  void BuildMenu();
  void TieLabelsToControls();
  void ShowMenu(const QPoint& place, bool fromKeyboard);
  void HighlightFirstEnabledItem();
  QPushButton* ButtonForKey(const QKeyEvent& event) const;
  void CentreFrame(const QMargins& frameMargins);
  void KeepFixedSize();

  const forms::FormSpec& spec_;
  forms::EventSink& sink_;
  double pixelsPerTwip_;
  std::vector<QWidget*> controls_;  // by row; children of this window, which owns them
  QMenu* menu_ = nullptr;
  std::vector<QAction*> menuActions_;  // by row
  QAction* triggeredItem_ = nullptr;   // the item chosen while the menu was open
  QPushButton* defaultButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QWidget* firstFocus_ = nullptr;
  // Cut in the destructor: the widgets' own destruction moves the focus, and this window must
  // not hear of it once it is no longer whole.
  QMetaObject::Connection focusWatch_;
  std::string tag_;
  QEventLoop loop_;
  int handlersRunning_ = 0;
  bool unloaded_ = false;
  bool frameCentred_ = false;
  int sizeRetakes_ = 0;  // in a row, since the window last had its own size
};

}  // namespace forms_qt
