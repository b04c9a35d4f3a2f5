// The scanner's dialogue steps: the key wait, the Y/N question, its sounds
// and the stop test.
#include "scanner/app/dialog.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace qmx::scan {
namespace {

class DialogTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeMachine pc{dir.path()};
};

TEST_F(DialogTest, AKeyWaitDropsTheTypeAheadOnlyWhenAsked) {
  pc.keyboard->TypeAhead('a');
  pc.keyboard->Type("b");
  EXPECT_EQ(WaitForKey(*pc, kPressAKey) & 0xFF, 'b');
  EXPECT_EQ(pc.console->text, "\r\n Press a key to continue . . .");
  pc.keyboard->TypeAhead('c');
  EXPECT_EQ(WaitForKey(*pc, "", false) & 0xFF, 'c');
  // Nobody at a keyboard: the wait returns at once.
  pc.keyboard->interactive = false;
  EXPECT_EQ(WaitForKey(*pc, "x"), 0);
  EXPECT_TRUE(pc.keyboard->buffer.empty());
}

TEST_F(DialogTest, GetYesNoTakesOnlyYOrNAndErasesOtherEchoes) {
  pc.console->Write("Delete (Y/N)? ");
  pc.keyboard->TypeAhead('Y');  // typed before the question: flushed, not an answer
  pc.keyboard->Type("xqY");
  EXPECT_TRUE(GetYesNo(*pc, true));
  EXPECT_EQ(pc.speaker->sounds.size(), 2u);          // a low beep for each wrong key
  EXPECT_EQ(pc.console->Row(1), "Delete (Y/N)? Y");  // no stray echo of x or q
  pc.keyboard->Type("n");
  EXPECT_FALSE(GetYesNo(*pc, false));
  EXPECT_EQ(pc.speaker->sounds.size(), 2u);
  // Nobody at a keyboard: the answer that changes nothing, at once.
  pc.keyboard->interactive = false;
  EXPECT_FALSE(GetYesNo(*pc, true));
}

TEST_F(DialogTest, StopRequestedHonoursAllowBreak) {
  struct Case {
    bool allowBreak;
    bool breakFlag;
    uint16_t key;
    bool stop;
    bool flagAfter;
  } cases[] = {
      {true, false, 0, false, false},
      {true, false, pc::key::Escape, true, false},
      {true, false, 'a', false, false},
      {true, true, 0, true, false},
      {false, false, pc::key::Escape, false, false},
      {false, true, 0, false, true},
  };
  for (const Case& c : cases) {
    pc.keyboard->buffer.clear();
    if (c.key) pc.keyboard->TypeAhead(c.key);
    pc->breakFlag().Set(c.breakFlag);
    EXPECT_EQ(StopRequested(*pc, c.allowBreak), c.stop);
    EXPECT_TRUE(pc.keyboard->buffer.empty()) << "a waiting key is always consumed";
    EXPECT_EQ(pc->breakFlag().Requested(), c.flagAfter);
  }
}

TEST_F(DialogTest, BeepsSoundOnlyWhenOn) {
  AlarmBeep(*pc, false);
  LowBeep(*pc, false);
  EXPECT_TRUE(pc.speaker->sounds.empty());
  AlarmBeep(*pc, true);
  LowBeep(*pc, true);
  ASSERT_EQ(pc.speaker->sounds.size(), 2u);
  ASSERT_EQ(pc.speaker->sounds[0].size(), 3u);
  EXPECT_EQ(pc.speaker->sounds[0][0].frequency, 1760);
  EXPECT_EQ(pc.speaker->sounds[0][0].milliseconds, 10);
  ASSERT_EQ(pc.speaker->sounds[1].size(), 2u);
  EXPECT_EQ(pc.speaker->sounds[1][0].frequency, 1000);
  EXPECT_EQ(pc.speaker->sounds[1][1].frequency, 650);
  EXPECT_EQ(pc.speaker->sounds[1][1].milliseconds, 50);
}

}  // namespace
}  // namespace qmx::scan
