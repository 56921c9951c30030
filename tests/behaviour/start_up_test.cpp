/*
 * Start-up tests run the program against scripted window and system state, then check the OS calls
 * it made, the ordered control property changes and the final control states. One test traces a
 * whole start in Window Mode. Table tests start fresh runs with different program and system
 * versions to pin both version labels' formats. The last test makes a list change throw, to check
 * how start-up reports the error and what exit status it leaves.
 */
#include "tests/behaviour/fixture.h"

using ::testing::ElementsAre;

namespace {

class StartUpTest : public QuorvelTest {};

TEST_F(StartUpTest, MakesTheWindowTopmostSetsWindowModeWritesLabelsThenLoadsTheList) {
  AddWindow(0x2000, "Quorvel");
  AddWindow(0x3000, "Editor");
  StartProgram();

  const std::vector<scripted::Call> topmost = os().CallsNamed("SetWindowPos");
  ASSERT_EQ(topmost.size(), 1u);
  // -1 as the insert-after handle is HWND_TOPMOST, and flags 1 and 2 keep the window's size and
  // position.
  EXPECT_EQ(topmost[0].args, (std::vector<std::int64_t>{ui().hWnd, -1, 0, 0, 0, 0, 1 + 2 + 8}));
  EXPECT_EQ(os().calls.front().name, "SetWindowPos") << "the window is made topmost first";

  EXPECT_EQ(ui().tag, "0");
  EXPECT_EQ(ui().Control("lblVER").text, "v1.03.0012");
  EXPECT_EQ(ui().Control("lblWINVER").text, "Win v5.1.2600");
  // 148 is the size of OSVERSIONINFOA, passed so the version query fills that record.
  EXPECT_THAT(os().CallsNamed("GetVersionExA")[0].args, ElementsAre(148));

  // The list is loaded last, after the mode and both labels are set.
  std::vector<std::string> order;
  for (const scripted::Change& change : ui().changes) {
    order.push_back(change.control + "." + change.property);
  }
  EXPECT_THAT(order, ElementsAre("frmQRVL.Tag", "lblVER.Caption", "lblWINVER.Caption",
                                 "lstTASK.Clear", "lstTASK.AddItem", "lstTASK.ItemData",
                                 "lstTASK.AddItem", "lstTASK.ItemData", "lstTASK.ListIndex",
                                 "txtHWND.Text", "txtWIN.Text", "txtWIN.ToolTipText"));

  // The first entry, the program's own window 0x2000, is selected, and its handle shows in decimal
  // as 8192.
  EXPECT_EQ(ui().Control("txtHWND").text, "8192");
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated("Quorvel"));
  EXPECT_EQ(ui().Control("btnCOM", 0).text, "Exe &Mode");
  EXPECT_EQ(ui().Control("lblTXT", 0).text, "hWnd");
  EXPECT_TRUE(ui().MenuItem("mnuL_ACT").enabled);
  EXPECT_FALSE(ui().Control("lblMSG").visible);
  EXPECT_EQ(ui().Control("lblMSG").text, "");
  EXPECT_FALSE(ui().exitStatus.has_value()) << "start-up must not end the program";
}

struct ProgramVersionCase {
  forms::Version version;
  std::string label;
};

TEST_F(StartUpTest, ProgramVersionLabelPadsMinorAndRevisionWithoutCuttingDigits) {
  // Minor is padded to two digits and revision to four, but a longer value keeps all its digits,
  // e.g. {1, 123, 12} gives "v1.123.0012".
  const ProgramVersionCase cases[] = {
      {{1, 3, 12}, "v1.03.0012"},
      {{1, 123, 12}, "v1.123.0012"},
      {{2, 0, 12345}, "v2.00.12345"},
      {{10, 7, 0}, "v10.07.0000"},
  };
  for (const ProgramVersionCase& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp is rerun for each case, as each case starts the program anew with its own version.
    SetUp();
    ui().version = c.version;
    StartProgram();
    EXPECT_EQ(ui().Control("lblVER").text, c.label);
  }
}

struct SystemVersionCase {
  os::DWORD major, minor, build;
  std::string label;
};

TEST_F(StartUpTest, SystemVersionLabelWritesThreeNumbersAndOnlyTheBuildsLowerHalf) {
  // Only the build's low 16 bits are shown: 0x040A0000 | 2222 gives 2222, and 0xFFFF0000 gives 0.
  const SystemVersionCase cases[] = {
      {10, 0, 19045, "Win v10.0.19045"},
      {4, 10, 0x040A0000u | 2222u, "Win v4.10.2222"},  // 9x keeps the version in the upper half
      {6, 1, 0xFFFF0000u, "Win v6.1.0"},
  };
  for (const SystemVersionCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    os().majorVersion = c.major;
    os().minorVersion = c.minor;
    os().buildNumber = c.build;
    StartProgram();
    EXPECT_EQ(ui().Control("lblWINVER").text, c.label);
  }
}

TEST_F(StartUpTest, UnfilledVersionRecordReadsAllZeros) {
  // When the query leaves the record unfilled, all three numbers read 0.
  os().versionQueryFills = false;
  StartProgram();
  EXPECT_EQ(ui().Control("lblWINVER").text, "Win v0.0.0");
}

TEST_F(StartUpTest, UntrappedErrorDuringStartUpIsReportedAndEndsTheProgramWithFailure) {
  AddWindow(0x2000, "Quorvel");
  // Error 7 is thrown at the first list AddItem, part way through the start's load, and start-up
  // does not trap it.
  ui().beforeChange = [](const scripted::Change& change) {
    if (change.property == "AddItem") {
      throw forms::RuntimeError(7, "Out of memory");
    }
  };
  StartProgram();
  ASSERT_EQ(ui().messageBoxes.size(), 1u);
  EXPECT_THAT(ui().messageBoxes[0].prompt, ::testing::HasSubstr("Out of memory"));
  EXPECT_EQ(ui().exitStatus, 1);
}

}  // namespace
