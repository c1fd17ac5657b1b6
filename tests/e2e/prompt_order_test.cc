// The dialogue as an operator meets it: standard input is a pipe held open, and each text that
// asks for input (the menu, the channel and target prompts, the pause, the update question) must
// be on standard output before the program waits for the answer. Each answer is written only once
// its question has been read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/dialogue.h"

namespace fs = std::filesystem;

namespace {

using tarvik::e2e::Dialogue;

// Stops at the first question that is not shown: the program then waits for ever.
void run_dialogue(const fs::path& work) {
  Dialogue d(work);
  const char kMenu[] = "\nEnter Selection ('q' to quit) : ";
  const char kPause[] = "\n\nHit <ENTER>  to proceed.....";
  const char kUpdate[] = "\nEnter Y to Update or another letter to skip\n";
  ASSERT_TRUE(d.expect(kMenu)) << d.seen();
  d.answer("1\n");
  ASSERT_TRUE(d.expect("Channel Number (0 to 1) : ")) << d.seen();
  d.answer("0\n");
  ASSERT_TRUE(d.expect("Target Number  (0 to F) : ")) << d.seen();
  d.answer("0\n");
  ASSERT_TRUE(d.expect(kPause)) << d.seen();
  d.answer("\n");
  ASSERT_TRUE(d.expect(kMenu)) << d.seen();
  d.answer("2\n");
  ASSERT_TRUE(d.expect(kUpdate)) << d.seen();
  d.answer("n\n");  // the default rig has two drives of this model
  ASSERT_TRUE(d.expect(kUpdate)) << d.seen();
  d.answer("n\n");
  ASSERT_TRUE(d.expect(kMenu)) << d.seen();
  d.answer("q\n");
  EXPECT_EQ(d.finish(), 0);
}

TEST(PromptOrder, EveryQuestionIsShownBeforeTheProgramWaits) {
  char pattern[] = "/tmp/tarvik-prompts-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  std::ofstream(work / "SV73A100.mdf") << "81 0a c0 08 ff 00 00 00 05 00 ff ff\n";
  run_dialogue(work);
  fs::remove_all(work);
}

}  // namespace
