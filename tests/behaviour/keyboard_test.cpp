// The keyboard's ways to what the mouse does on the list: Shift+F10 or the Menu key opens the
// popup menu at the selected entry, and Delete is Terminate.
#include "tests/behaviour/fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The own window and the editor's give a list with Quorvel at index 0 and Editor at index 1.
class KeyboardTest : public QuorvelTest {
 protected:
  void SetUp() override {
    QuorvelTest::SetUp();
    AddOwnWindowAndEditor();
    StartProgram();
  }

  // The prompt expected for the Editor entry. hWnd 512 is its handle 0x200 in decimal, and PID 20
  // is the editor's process.
  static std::string EditorPrompt() {
    return "Are you sure to terminate: " + Isolated("Editor") +
           "   hWnd:512\r\nProgram: " + Isolated("C:\\E\\EDITOR.EXE") + " (PID 20)";
  }
};

// Each keyboard way to Terminate, as the user takes it with the entry selected.
struct TerminateWay {
  const char* name;
  // Performs one keyboard way on the list, taking nothing and returning nothing.
  void (*take)();
};

// The menu way queues mnuL_KILL before opening the menu, so the scripted popup returns that
// choice.
const TerminateWay kTerminateWays[] = {
    {"MenuFromTheKeyboard",
     [] {
       scripted::Forms().popupChoices.push_back(form_rows::mnuL_KILL);
       scripted::Forms().AskContextMenuOfList();
     }},
    {"DeleteKey", [] { scripted::Forms().PressKeyOnList(forms::vbKeyDelete); }},
};

// Lets gtest print a parameter by its name.
void PrintTo(const TerminateWay& way, std::ostream* out) { *out << way.name; }

class KeyboardTerminateTest : public KeyboardTest,
                              public ::testing::WithParamInterface<TerminateWay> {};

// After OK, only the editor's process 20 ends, the program's own process 10 keeps running, and the
// reloaded list drops Editor.
TEST_P(KeyboardTerminateTest, AsksAboutTheSelectedEntryAndEndsItsOwnerAfterOk) {
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbOK};
  GetParam().take();
  EXPECT_THAT(ui().messageBoxes,
              ElementsAre(scripted::MessageBox{EditorPrompt(), 33, "Terminating process"}));
  EXPECT_FALSE(os().IsRunning(20));
  EXPECT_TRUE(os().IsRunning(10));
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel"));
}

// One question and no TerminateProcess call: Cancel stops before anything ends.
TEST_P(KeyboardTerminateTest, CancelEndsNothing) {
  ui().SelectEntry(1);
  ui().messageBoxAnswers = {forms::vbCancel};
  GetParam().take();
  EXPECT_EQ(ui().messageBoxes.size(), 1u);
  EXPECT_TRUE(os().IsRunning(20));
  EXPECT_THAT(os().CallsNamed("TerminateProcess"), IsEmpty());
}

// Each instance is named after its way, for example Ways/KeyboardTerminateTest.DeleteKey/0.
INSTANTIATE_TEST_SUITE_P(Ways, KeyboardTerminateTest, ::testing::ValuesIn(kTerminateWays),
                         [](const auto& test) { return std::string(test.param.name); });

// One mnuL_END choice is queued per popup. popupPlaces shows the keyboard menu opening at the
// selected entry and the picture's menu at the pointer.
TEST_F(KeyboardTest, MenuFromTheKeyboardOpensAtTheSelectedEntryAndThePictureAtThePointer) {
  ui().SelectEntry(1);
  ui().popupChoices = {form_rows::mnuL_END, form_rows::mnuL_END};
  ui().AskContextMenuOfList();
  ui().ClickWorkPicture();
  EXPECT_THAT(ui().popupPlaces, ElementsAre("selected entry of lstTASK", "pointer"));
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
}

// The activation is recorded by the window's title.
TEST_F(KeyboardTest, MenuFromTheKeyboardActivatesTheSelectedEntry) {
  ui().SelectEntry(1);
  ui().popupChoices.push_back(form_rows::mnuL_ACT);
  ui().AskContextMenuOfList();
  EXPECT_THAT(ui().activations, ElementsAre("Editor"));
}

// Delete held with a modifier is another key; other keys are the list's own.
struct OtherKey {
  int keyCode;
  // A modifier mask in the form of forms::vbShiftMask.
  int shift;
};

// Delete with any modifier, and the other two codes, must cause no box, call, change or popup.
TEST_F(KeyboardTest, OtherKeysAndDeleteWithModifiersAskNothing) {
  ui().SelectEntry(1);
  const std::size_t callsBefore = os().calls.size();
  const std::size_t changesBefore = ui().changes.size();
  for (const OtherKey key :
       {OtherKey{forms::vbKeyDelete, forms::vbShiftMask},
        OtherKey{forms::vbKeyDelete, forms::vbCtrlMask},
        OtherKey{forms::vbKeyDelete, forms::vbAltMask}, OtherKey{45, 0}, OtherKey{13, 0}}) {
    ui().PressKeyOnList(key.keyCode, key.shift);
  }
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
  EXPECT_EQ(os().calls.size(), callsBefore);
  EXPECT_EQ(ui().changes.size(), changesBefore);
  EXPECT_EQ(ui().popupsShown, 0);
}

using KeyboardOnEmptyListTest = QuorvelTest;

TEST_F(KeyboardOnEmptyListTest, DeleteWithNoEntrySelectedAsksNothing) {
  // Without windows the list is empty, so nothing is selected.
  StartProgram();  // no windows: nothing is selected
  ASSERT_EQ(ui().Control("lstTASK").listIndex, -1);
  ui().PressKeyOnList(forms::vbKeyDelete);
  EXPECT_THAT(ui().messageBoxes, IsEmpty());
  // The message label is never made visible, so no terminate step began.
  EXPECT_THAT(ui().changes,
              ::testing::Not(::testing::Contains(scripted::Change{"lblMSG", "Visible", "True"})));
}

}  // namespace
