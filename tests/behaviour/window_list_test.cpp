/*
 * Tests how the window list is built: a walk that starts from the program's own window and asks
 * for each successor in turn, one entry per window with a non-empty title keyed by its handle, and
 * the first entry selected at the end. Titles are copied into a buffer sized from a length query
 * and cut to 4096 bytes where a character ends. The walk yields once per visited window, so
 * windows may close, clicks may arrive and a newer refresh may start in the middle of it, and each
 * test pins down what the list shows afterwards.
 */
#include "tests/behaviour/fixture.h"

using scripted::Entry;
using scripted::Window;
using ::testing::ElementsAre;

namespace {

class WindowListTest : public QuorvelTest {};

// Only the empty title is left out: a title of blanks is listed, and two windows with the same
// title each get an entry, told apart by handle.
TEST_F(WindowListTest, ListsTitledWindowsInZOrderKeyedByHandleAndSelectsTheFirst) {
  AddWindow(0x100, "Quorvel");
  AddWindow(0x200, "");
  AddWindow(0x300, "   ");
  AddWindow(0x400, "Mail - Inbox  ");
  AddWindow(0x500, "Mail - Inbox  ");
  StartProgram();

  EXPECT_THAT(ui().Entries(),
              ElementsAre(Entry{"Quorvel", 0x100}, Entry{"   ", 0x300},
                          Entry{"Mail - Inbox  ", 0x400}, Entry{"Mail - Inbox  ", 0x500}));
  EXPECT_EQ(ui().Control("lstTASK").listIndex, 0);
  // The handle box shows the first entry's handle in decimal: 0x100 is 256.
  EXPECT_EQ(ui().Control("txtHWND").text, "256");

  // The walk starts from the program's own window and asks for each next one.
  const auto walk = os().CallsNamed("GetWindow");
  // Six calls are one to find the first window and one successor query for each of the five
  // windows; the last answer ends the walk.
  ASSERT_EQ(walk.size(), 6u);
  EXPECT_THAT(walk[0].args, ElementsAre(ui().hWnd, 0));
  EXPECT_THAT(walk[1].args, ElementsAre(0x100, 2));
  EXPECT_THAT(walk[5].args, ElementsAre(0x500, 2));
}

TEST_F(WindowListTest, CopiesEachTitleIntoABufferOfItsOwnQueriedLength) {
  AddWindow(0x100, "abc");
  StartProgram();
  // The buffer is the queried length plus one for the NUL, so "abc" asks for 4.
  EXPECT_THAT(os().CallsNamed("GetWindowTextA")[0].args, ElementsAre(0x100, 4));
}

// One scripted window per case, with the entry texts expected from it; name labels the case in
// failure output.
struct TitleCase {
  std::string name;
  Window window;
  std::vector<std::string> listed;
};

TEST_F(WindowListTest, TitleIsTheCopiedCharactersOnly) {
  const TitleCase cases[] = {
      {"length over-reported", {.handle = 0x10, .title = "Calc", .reportedLength = 40}, {"Calc"}},
      {"title grew after the length query",
       {.handle = 0x10, .title = "Report", .titleAtCopy = "Report (modified)"},
       {"Report"}},
      {"title emptied after the length query",
       {.handle = 0x10, .title = "Gone soon", .titleAtCopy = ""},
       {}},
      {"trailing blanks kept", {.handle = 0x10, .title = " x  "}, {" x  "}},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs again so that each case starts from a fresh fixture, with no calls or windows
    // left from the case before.
    SetUp();
    os().windows = {c.window};
    StartProgram();
    EXPECT_EQ(EntryTexts(), c.listed);
  }
}

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// At most 4 KiB of a title is read, cut where a character ends, so that a title of many
// megabytes neither freezes the walk nor fills memory.
TEST_F(WindowListTest, TitleIsReadUpToFourKibibytesCutAtACharacterBoundary) {
  // 4095 bytes put the first byte of whatever follows at offset 4095, the last byte inside the
  // limit.
  const std::string q4095(4095, 'q');
  // Worked cuts: "ab" plus three-byte € leaves 4094 bytes, room for 1364 whole characters (4092
  // bytes); 1100 four-byte 😀 fill 4096 exactly at 1024; after "a" only 1023 fit. A € starting at
  // offset 4095 is dropped whole, while a byte that is not UTF-8 counts as one character and is
  // kept.
  const TitleCase cases[] = {
      {"32 MiB of one letter",
       {.handle = 0x10, .title = std::string(32u << 20, 'x')},
       {std::string(4096, 'x')}},
      {"exactly the limit",
       {.handle = 0x10, .title = std::string(4096, 'y')},
       {std::string(4096, 'y')}},
      {"one byte over",
       {.handle = 0x10, .title = std::string(4097, 'z')},
       {std::string(4096, 'z')}},
      {"three-byte characters across the cut",
       {.handle = 0x10, .title = "ab" + Repeated("€", 2000)},
       {"ab" + Repeated("€", 1364)}},
      {"four-byte characters ending at the cut",
       {.handle = 0x10, .title = Repeated("😀", 1100)},
       {Repeated("😀", 1024)}},
      {"four-byte characters across the cut",
       {.handle = 0x10, .title = "a" + Repeated("😀", 1100)},
       {"a" + Repeated("😀", 1023)}},
      {"a character's first byte at the cut",
       {.handle = 0x10, .title = q4095 + "€ and more"},
       {q4095}},
      {"bytes that are not UTF-8 at the cut",
       {.handle = 0x10, .title = q4095 + "\xFF\xFF"},
       {q4095 + "\xFF"}},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    os().windows = {c.window};
    StartProgram();
    EXPECT_EQ(EntryTexts(), c.listed);
    // However long the title, the copy is bounded by 4096 bytes plus the NUL.
    EXPECT_THAT(os().CallsNamed("GetWindowTextA")[0].args, ElementsAre(0x10, 4097))
        << "the copy is never asked for more than the limit and its NUL";
  }
}

TEST_F(WindowListTest, WindowWithAHugeTitleIsPromptedBrieflyAndCanBeTerminated) {
  AddWindow(0x100, std::string(32u << 20, 'x'), 20);
  os().processes = {{.id = 20}};
  StartProgram();
  ui().messageBoxAnswers = {forms::vbOK};
  ui().popupChoices.push_back(form_rows::mnuL_KILL);
  ui().ClickWorkPicture();
  ASSERT_EQ(ui().messageBoxes.size(), 1u);
  // The title cut to the limit, the fixed words, and the program line, whose path fits a record.
  EXPECT_LT(ui().messageBoxes[0].prompt.size(),
            4096u + 64u + sizeof(os::MODULEENTRY32{}.szExePath) + 32u);
  EXPECT_FALSE(os().IsRunning(20)) << "the window's owner is ended";
}

// A window that closes during the walk does not cut the list short: the walk goes on in the
// order taken at its start, past every window that has closed since.
TEST_F(WindowListTest, WindowGoneBeforeItsTitleGetsNoEntryAndTheWalkGoesOn) {
  AddWindow(0x100, "First");
  os().windows.push_back(
      {.handle = 0x200, .title = "Closing", .vanish = Window::Vanish::BeforeTitle});
  AddWindow(0x300, "Third");
  StartProgram();
  EXPECT_THAT(EntryTexts(), ElementsAre("First", "Third"));
  EXPECT_EQ(ui().Control("lstTASK").listIndex, 0);
}

TEST_F(WindowListTest, WindowGoneBeforeItsSuccessorKeepsItsEntryAndTheWalkGoesOn) {
  AddWindow(0x100, "First");
  os().windows.push_back(
      {.handle = 0x200, .title = "Second", .vanish = Window::Vanish::BeforeSuccessor});
  AddWindow(0x300, "Third");
  StartProgram();
  EXPECT_THAT(EntryTexts(), ElementsAre("First", "Second", "Third"));
  EXPECT_EQ(ui().Control("lstTASK").listIndex, 0);
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated("First"));
}

TEST_F(WindowListTest, WindowsClosedDuringAYieldArePassedOverAndTheRestListed) {
  AddWindow(0x100, "First");
  AddWindow(0x200, "Second");
  AddWindow(0x300, "Third");
  AddWindow(0x400, "Fourth");
  AddWindow(0x500, "Fifth");
  // While the walk yields after the first window (whose successor it has already fetched), the
  // second window and the two after it close.
  ui().duringYield[1] = [] {
    // Windows 0x200 to 0x400 close together; the successor of 0x100 was fetched before the yield,
    // so the walk reaches 0x200 and then must pass over all three to find 0x500.
    for (Window& window : os().windows) {
      window.gone = window.handle >= 0x200 && window.handle <= 0x400;
    }
  };
  StartProgram();
  EXPECT_THAT(EntryTexts(), ElementsAre("First", "Fifth"));
}

TEST_F(WindowListTest, YieldsOnceAfterEveryVisitedWindowHavingFetchedItsSuccessor) {
  AddWindow(0x100, "One");
  AddWindow(0x200, "");
  AddWindow(0x300, "Three");
  std::vector<std::size_t> callsBeforeYield;
  // Yields are counted from 1, so keys 1 to 3 catch the yields after each of the three windows.
  for (int yield = 1; yield <= 3; ++yield) {
    ui().duringYield[yield] = [&] {
      callsBeforeYield.push_back(os().CallsNamed("GetWindow").size());
    };
  }
  StartProgram();
  EXPECT_EQ(ui().yields, 3);
  // The empty-titled window gets a yield too; before the first yield come the initial query and
  // the first window's successor query, so two calls.
  EXPECT_THAT(callsBeforeYield, ElementsAre(2, 3, 4));
}

TEST_F(WindowListTest, ClickDuringTheWalkShowsThatEntryAndTheEndSelectsEntryZero) {
  AddWindow(0x100, "One");
  AddWindow(0x200, "Two");
  AddWindow(0x300, "Three");
  std::string shownDuringWalk;
  // At the second yield the first two entries exist, so selecting row 1 can show "Two" while the
  // walk is unfinished.
  ui().duringYield[2] = [&] {
    ui().SelectEntry(1);
    shownDuringWalk = ui().Control("txtWIN").text;
  };
  StartProgram();
  EXPECT_EQ(shownDuringWalk, Isolated("Two"));
  // The end of the walk selects row 0 again, overriding the click.
  EXPECT_EQ(ui().Control("lstTASK").listIndex, 0);
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated("One"));
  EXPECT_THAT(EntryTexts(), ElementsAre("One", "Two", "Three"));
}

TEST_F(WindowListTest, EmptyListSelectsNothingAndLeavesTheDetailBoxesAsTheyWere) {
  AddWindow(0x100, "Only");
  StartProgram();
  os().windows.clear();
  // The only window left has an empty title, so the refresh lists nothing.
  AddWindow(0x200, "");
  ui().ClickButton(3);  // Refresh
  EXPECT_TRUE(ui().Entries().empty());
  EXPECT_EQ(ui().Control("lstTASK").listIndex, -1);
  // With no entry selected, both detail boxes keep what the earlier load put there.
  EXPECT_EQ(ui().Control("txtHWND").text, "256");
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated("Only"));
}

TEST_F(WindowListTest, LoadStartedDuringAYieldSupersedesTheOlderWalk) {
  AddWindow(0x100, "A");
  AddWindow(0x200, "B");
  AddWindow(0x300, "C");
  StartProgram();
  const int yieldsSoFar = ui().yields;
  // During the first yield of a refresh a window opens and the user refreshes again.
  ui().duringYield[yieldsSoFar + 1] = [&] {
    os().windows.insert(os().windows.begin(), {.handle = 0x900, .title = "New"});
    ui().ClickButton(3);
  };
  ui().ClickButton(3);
  // Only the newer walk's entries remain, with no entry added twice by the older walk it
  // superseded.
  EXPECT_THAT(ui().Entries(), ElementsAre(Entry{"New", 0x900}, Entry{"A", 0x100}, Entry{"B", 0x200},
                                          Entry{"C", 0x300}));
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated("New"));
}

}  // namespace
