/*
 * Describes the main form as data: every control, the popup menu and the form itself are
 * compile-time ControlSpec, MenuItemSpec and FormSpec values. The helpers fill the fields shared
 * by each kind of control, and the wrappers below them set one more field on a copy. The position
 * of each entry in kControls and kMenuItems is its row in form_rows, and a static_assert stops the
 * build when the tables and the enums disagree. FormDescription hands out a copy made once at run
 * time, whose Reboot tooltip names the running system.
 */
#include "main_window/form_description.h"

#include <array>
#include <string>

namespace {

using forms::ControlKind;
using forms::ControlSpec;
using forms::FontSpec;
using forms::TextAlign;

// A default-constructed FontSpec, so the command buttons and detail boxes get whatever FontSpec
// defaults to.
constexpr FontSpec kDefaultFont{};
constexpr FontSpec kListFont{"Arial", 8.25, false};
constexpr FontSpec kLabelFont{"MS Sans Serif", 8.25, true};
constexpr FontSpec kStatusFont{"Arial", 8.25, true};
constexpr FontSpec kVersionFont{"Small Fonts", 6.75, false};

// Every list box built here is announced to assistive tools as "Tasks".
constexpr ControlSpec ListBox(std::string_view name, int left, int top, int width, int height,
                              int tabOrder) {
  ControlSpec spec{.name = name, .kind = ControlKind::ListBox};
  // The comma operator sets all four bounds in one statement, and the other helpers do the same.
  spec.left = left, spec.top = top, spec.width = width, spec.height = height;
  spec.font = kListFont;
  spec.tabOrder = tabOrder;
  spec.accessibleName = "Tasks";
  return spec;
}

// An arrayIndex of -1 marks a label that is not part of a control array, as lblWINVER, lblMSG and
// lblVER are below.
constexpr ControlSpec Label(std::string_view name, int arrayIndex, int left, int top, int width,
                            int height, std::string_view caption, FontSpec font, TextAlign align) {
  ControlSpec spec{.name = name, .arrayIndex = arrayIndex, .kind = ControlKind::Label};
  spec.left = left, spec.top = top, spec.width = width, spec.height = height;
  spec.caption = caption;
  spec.font = font;
  spec.align = align;
  spec.transparentBack = true;
  return spec;
}

// The read-only detail boxes: no border, on the button face colour, selectable but not editable.
constexpr ControlSpec DetailBox(std::string_view name, int left, int top, int width, int height,
                                TextAlign align, int tabOrder) {
  ControlSpec spec{.name = name, .kind = ControlKind::TextBox};
  spec.left = left, spec.top = top, spec.width = width, spec.height = height;
  spec.font = kDefaultFont;
  spec.align = align;
  spec.tabOrder = tabOrder;
  spec.locked = true;
  spec.border = false;
  spec.buttonFaceBack = true;
  return spec;
}

// All four buttons share one row: top 3120, width 1095 and height 375. Only left differs. The
// lefts used are 120, 1440, 2760 and 4080, which gives 225 between neighbouring buttons.
constexpr ControlSpec CommandButton(int arrayIndex, int left, std::string_view caption,
                                    std::string_view toolTip, int tabOrder) {
  ControlSpec spec{.name = "btnCOM", .arrayIndex = arrayIndex, .kind = ControlKind::CommandButton};
  spec.left = left, spec.top = 3120, spec.width = 1095, spec.height = 375;
  spec.caption = caption;
  spec.font = kDefaultFont;
  spec.align = TextAlign::Center;
  spec.toolTip = toolTip;
  spec.tabOrder = tabOrder;
  return spec;
}

// The small picture beside the detail row, marked as opening a popup, which is the form's hidden
// menu.
constexpr ControlSpec WorkPicture() {
  ControlSpec spec{.name = "btnWORK", .kind = ControlKind::Picture};
  spec.left = 120, spec.top = 2760, spec.width = 240, spec.height = 240;
  spec.image = "btnWORK";
  spec.accessibleName = "Task actions";
  spec.opensPopup = true;
  return spec;
}

constexpr ControlSpec DecorationFrame() {
  ControlSpec spec{.name = "corGFX", .kind = ControlKind::Frame};
  spec.left = 120, spec.top = 3120, spec.width = 5055, spec.height = 135;
  return spec;
}

// Built from Label, then changed: the status label starts hidden, has an opaque background, sizes
// itself and is a live region.
constexpr ControlSpec StatusLabel() {
  ControlSpec spec = Label("lblMSG", -1, 2610, 3480, 75, 210, "", kStatusFont, TextAlign::Center);
  spec.visible = false;
  spec.transparentBack = false;
  spec.autoSize = true;
  spec.liveRegion = true;
  return spec;
}

// Each of these wrappers takes the spec by value and returns the changed copy, so the wrappers can
// be nested inside the constexpr table.
constexpr ControlSpec WithDefault(ControlSpec spec) {
  spec.isDefault = true;
  return spec;
}

constexpr ControlSpec WithCancel(ControlSpec spec) {
  spec.isCancel = true;
  return spec;
}

// labelFor holds a form_rows row, the detail box that this label names.
constexpr ControlSpec NamingControl(ControlSpec label, int row) {
  label.labelFor = row;
  return label;
}

// The accessible description the control reports, beside its name.
constexpr ControlSpec Described(ControlSpec spec, std::string_view description) {
  spec.accessibleDescription = description;
  return spec;
}

// Focus order: the list, then the buttons by index, then the two detail boxes.
constexpr std::array<ControlSpec, form_rows::kControlCount> kControls{{
    ListBox("lstTASK", 120, 120, 5055, 2580, 0),
    WorkPicture(),
    // Each detail box is named by the label before it, whose caption follows the listing mode.
    NamingControl(Label("lblTXT", 0, 360, 2760, 615, 255, "hWnd", kLabelFont, TextAlign::Center),
                  form_rows::txtHWND),
    // Wide enough for every key, "-2147483648" included: an X window ID has up to nine
    // digits. The title box, which has a tooltip, gives up the room.
    Described(DetailBox("txtHWND", 960, 2760, 1215, 195, TextAlign::Center, 5),
              "Key of the selected task: its window handle or process ID"),
    NamingControl(Label("lblTXT", 1, 2175, 2760, 855, 255, "Window:", kLabelFont, TextAlign::Right),
                  form_rows::txtWIN),
    Described(DetailBox("txtWIN", 3030, 2760, 2145, 195, TextAlign::Left, 6),
              "Text of the selected task: its window title or program"),
    DecorationFrame(),
    WithDefault(CommandButton(0, 120, "Exe &Mode", "Switch between Window Mode and EXE Mode", 1)),
    WithCancel(CommandButton(3, 1440, "&Refresh", "Refresh List", 4)),
    CommandButton(1, 2760, "Reb&oot", "Reboot Windows", 2),
    CommandButton(2, 4080, "&Close", "Close Quorvel", 3),
    // Wide enough for "Win v10.0.22631" at every density: the bottom row is free up to the
    // status label.
    Label("lblWINVER", -1, 120, 3480, 2415, 255, "", kVersionFont, TextAlign::Left),
    StatusLabel(),
    Label("lblVER", -1, 3960, 3480, 1215, 255, "", kVersionFont, TextAlign::Right),
}};

// Rows follow the form_rows menu enum; "-" is the separator's caption.
constexpr std::array<forms::MenuItemSpec, form_rows::kMenuItemCount> kMenuItems{{
    {"mnuL_KILL", "&Terminate", true},
    {"mnuL_ACT", "&Activate", true},
    {"Z_sep1", "-", true},
    {"mnuL_END", "&Cancel", true},
}};

// Checks every row against its name or array index. For example, moving the Refresh button out of
// the slot for row btnCOM_3 makes the function false, and the build then stops at the
// static_assert. The buttons sit in the table in left-to-right order, so their indexes run 0, 3,
// 1, 2.
constexpr bool RowsMatchNames() {
  using namespace form_rows;
  return kControls[lstTASK].name == "lstTASK" && kControls[btnWORK].name == "btnWORK" &&
         kControls[lblTXT_0].arrayIndex == 0 && kControls[txtHWND].name == "txtHWND" &&
         kControls[lblTXT_0].labelFor == txtHWND && kControls[lblTXT_1].labelFor == txtWIN &&
         kControls[lblTXT_1].arrayIndex == 1 && kControls[txtWIN].name == "txtWIN" &&
         kControls[corGFX].name == "corGFX" && kControls[btnCOM_0].arrayIndex == 0 &&
         kControls[btnCOM_3].arrayIndex == 3 && kControls[btnCOM_1].arrayIndex == 1 &&
         kControls[btnCOM_2].arrayIndex == 2 && kControls[lblWINVER].name == "lblWINVER" &&
         kControls[lblMSG].name == "lblMSG" && kControls[lblVER].name == "lblVER" &&
         kMenuItems[mnuL_KILL].name == "mnuL_KILL" && kMenuItems[mnuL_ACT].name == "mnuL_ACT" &&
         kMenuItems[Z_sep1].name == "Z_sep1" && kMenuItems[mnuL_END].name == "mnuL_END";
}
static_assert(RowsMatchNames(), "the row enums must follow the tables");

// The popup menu is part of the form but not visible; it is only shown when it is opened.
constexpr forms::FormSpec kForm{
    .name = "frmQRVL",
    .caption = "Quorvel",
    .clientWidth = 5280,
    .clientHeight = 3675,
    .fixedSingleBorder = true,
    .minButton = true,
    .maxButton = false,
    .startCentered = true,
    .icon = "quorvel",
    .controls = kControls,
    .menu = {.name = "mnuLIST", .caption = "ListPopUp", .visible = false, .items = kMenuItems},
};

}  // namespace

// Only "Win" is expanded, and any other system name is returned as it is.
std::string SystemNameInFull() {
  const std::string name = forms::SystemName();
  return name == "Win" ? "Windows" : name;
}

// The description as written, but for the Reboot button's tooltip, which names the system.
const forms::FormSpec& FormDescription() {
  // A static local, so the tooltip text lives as long as the description that holds it and is
  // built only once, on the first call.
  static const std::string rebootToolTip = "Reboot " + SystemNameInFull();
  // Copies the constexpr table and replaces one field only. With the system name "Win", the
  // tooltip reads "Reboot Windows", the same as the text written in kControls.
  static const std::array<ControlSpec, form_rows::kControlCount> controls = [] {
    std::array<ControlSpec, form_rows::kControlCount> named = kControls;
    named[form_rows::btnCOM_1].toolTip = rebootToolTip;
    return named;
  }();
  // A copy of kForm that uses the run-time table in place of kControls. Every other field stays as
  // written.
  static const forms::FormSpec form = [] {
    forms::FormSpec described = kForm;
    described.controls = controls;
    return described;
  }();
  // Each call returns the same static object, so callers may keep the reference.
  return form;
}
