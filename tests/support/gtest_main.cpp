// The main of every gtest program: gtest's own, except that a run in which
// tests were skipped and none failed ends with status 77, which ctest counts
// as skipped (a missing corpus must not look like a pass).
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return status;
}
