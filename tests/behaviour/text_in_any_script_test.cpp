// Titles and paths in any script are UTF-8 in the core: listed byte for byte, shown and asked
// about whole, activated by the exact title, and a folder lower-cased by character, not by byte
// (each character by itself, as Windows does: a final capital sigma becomes σ, not ς).
#include <string>

#include "tests/behaviour/fixture.h"
#include "tests/scripted/lower_case.h"

using ::testing::ElementsAre;

namespace {

const std::string kTitleInThreeScripts = "测试 café Жизнь 😀";

class TextInAnyScriptTest : public QuorvelTest {
 protected:
  void Choose(int menuRow) {
    ui().popupChoices.push_back(menuRow);
    ui().ClickWorkPicture();
  }
};

TEST_F(TextInAnyScriptTest, WindowTitledInThreeScriptsIsListedShownPromptedAndActivatedExactly) {
  AddWindow(0x100, "Quorvel", 10);
  AddWindow(0x200, kTitleInThreeScripts, 20);
  os().processes = {{.id = 10}};
  const std::string program = "C:\\测试\\Жизнь\\café.exe";
  AddProcess(20, program);
  StartProgram();
  EXPECT_THAT(EntryTexts(), ElementsAre("Quorvel", kTitleInThreeScripts));

  ui().SelectEntry(1);
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated(kTitleInThreeScripts));
  EXPECT_EQ(ui().Control("txtWIN").toolTip, Isolated(kTitleInThreeScripts));

  Choose(form_rows::mnuL_ACT);
  EXPECT_THAT(ui().activations, ElementsAre(kTitleInThreeScripts));

  ui().messageBoxAnswers = {forms::vbOK};
  Choose(form_rows::mnuL_KILL);
  ASSERT_EQ(ui().messageBoxes.size(), 1u);
  EXPECT_EQ(ui().messageBoxes[0].prompt,
            "Are you sure to terminate: " + Isolated(kTitleInThreeScripts) +
                "   hWnd:512\r\nProgram: " + Isolated(program) + " (PID 20)");
  EXPECT_FALSE(os().IsRunning(20));
}

TEST_F(TextInAnyScriptTest, FoldersInAnyScriptAreLowerCasedByCharacterAndNamesKept) {
  AddWindow(0x100, "Quorvel");
  AddProcess(4, "C:\\Ünïcode测试\\Name.exe");
  AddProcess(8, "C:\\ΦΑΚΕΛΟΣ\\Папка\\ΑΡΧΕΙΟ.EXE");
  AddProcess(12, "D:\\İSTANBUL\\ÇIKTI\\Rapor.exe");
  AddProcess(16, "E:\\\xC4RGER\\\xC4.EXE");  // Latin-1 bytes, not UTF-8
  StartProgram();
  ui().ClickButton(0);
  EXPECT_THAT(EntryTexts(),
              ElementsAre("c:\\ünïcode测试\\Name.exe", "c:\\φακελοσ\\папка\\ΑΡΧΕΙΟ.EXE",
                          "d:\\istanbul\\çikti\\Rapor.exe", "e:\\\xC4rger\\\xC4.EXE"));
  EXPECT_EQ(ui().Control("txtWIN").text, Isolated("c:\\ünïcode测试\\Name.exe"));
}

TEST_F(TextInAnyScriptTest, ProcessInAFolderInAnyScriptIsStillSignalled) {
  AddWindow(0x100, "Quorvel");
  AddProcess(4, "C:\\Ünïcode测试\\Name.exe");
  os().threads = {{41, 4}};
  StartProgram();
  ui().ClickButton(0);
  os().tickReadings = {10000, 11500};
  Choose(form_rows::mnuL_KILL);
  ASSERT_EQ(os().CallsNamed("PostThreadMessageA").size(), 1u)
      << "the entry's text derived again matches it";
  EXPECT_EQ(os().CallsNamed("PostThreadMessageA")[0].args[0], 41);
}

struct ScriptedLowerCasing {
  std::string text;
  std::string lower;
};

// The scripted runtime lower-cases as the real ones do: by character, whatever the locale, and
// leaves bytes that are not UTF-8 alone.
TEST(ScriptedLowerCase, LowerCasesValidUtf8ByCharacterAndKeepsOtherBytes) {
  const ScriptedLowerCasing cases[] = {
      {"", ""},
      {"C:\\WINDOWS\\", "c:\\windows\\"},
      {"ÀÉÎÕÜ Ý Þ × ß", "àéîõü ý þ × ß"},
      {"ĀĂĄĆ Ĳ Ĺ Ł Ŋ Ő Ÿ Ź Ž İ ı", "āăąć ĳ ĺ ł ŋ ő ÿ ź ž i ı"},
      {"ΆΈΉΊΌΎΏ ΑΣΩ ΪΫ ς", "άέήίόύώ ασω ϊϋ ς"},
      {"ЀЁЏ АЯ Ѣ Ґ Ӂ Ӑ Ԁ", "ѐёџ ая ѣ ґ ӂ ӑ ԁ"},
      {"测试 😀 €", "测试 😀 €"},
      {"A\xFF\xFE"
       "B",
       "a\xFF\xFE"
       "b"},
      {"\xC4RGER", "\xC4rger"},
      {"\xC3", "\xC3"},
      {"\xE2\x82"
       "A",
       "\xE2\x82"
       "a"},
      {"\xC0\xC1\xC3\x84", "\xC0\xC1\xC3\xA4"},
      {"\xED\xA0\x80Z", "\xED\xA0\x80z"},
      {"\xF4\x90\x80\x80Q", "\xF4\x90\x80\x80q"},
  };
  for (const ScriptedLowerCasing& casing : cases) {
    EXPECT_EQ(scripted::LowerCaseUtf8(casing.text), casing.lower) << casing.text;
  }
}

}  // namespace
