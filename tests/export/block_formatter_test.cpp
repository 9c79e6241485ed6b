// Blocks of rows formatted on two threads and written from either, in order,
// runs following each other without waiting for the one before to be out.

#include "engine/export/block_formatter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace oq {
namespace {

std::string textOf(std::int32_t run, std::int32_t k) { return std::to_string(run) + ":" + std::to_string(k) + ";"; }

TEST(block_formatter, blocks_go_out_once_each_in_order_across_runs_added_before_the_last_is_out) {
  BlockFormatter formatter;
  std::string written, expected, scratch;
  std::mutex mutex;  // the writes are one at a time, but the test reads beside them
  formatter.writeTo([&](const std::string& text) {
    {
      std::lock_guard lock(mutex);
      written += text;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return true;
  });
  std::int64_t last = -1;
  for (std::int32_t run = 0; run < 40; ++run) {
    const std::int32_t blocks = 1 + run % 7;
    const std::int64_t first = formatter.add(
        blocks,
        [run](std::int32_t k, std::string& out, std::string&) {
          // Uneven costs, so that blocks finish out of order.
          if ((k + run) % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          out = textOf(run, k);
        },
        true);
    EXPECT_EQ(first, last + 1);
    last = first + blocks - 1;
    const std::size_t before = expected.size();
    for (std::int32_t k = 0; k < blocks; ++k) expected += textOf(run, k);
    // The runs before this one are out, and what is out comes in order.
    ASSERT_TRUE(formatter.waitWritten(first - 1, scratch));
    std::lock_guard lock(mutex);
    EXPECT_GE(written.size(), before);
    EXPECT_EQ(written, expected.substr(0, written.size()));
  }
  ASSERT_TRUE(formatter.settle(scratch));
  EXPECT_FALSE(formatter.pending());
  EXPECT_EQ(written, expected);
}

TEST(block_formatter, a_failed_write_or_format_stops_the_writing_until_dropped) {
  BlockFormatter formatter;
  std::string scratch;
  std::vector<std::int32_t> writes;
  bool fail = true;
  formatter.writeTo([&](const std::string& text) {
    writes.push_back(std::stoi(text));
    return !fail || writes.size() < 4;
  });
  // Blocks 0 and 1, then 2 to 11: the fourth write, block 3, fails.
  auto number = [](std::int32_t k, std::string& out, std::string&) { out = std::to_string(k); };
  formatter.add(2, number, true);
  const std::int64_t second = formatter.add(
      10, [](std::int32_t k, std::string& out, std::string&) { out = std::to_string(k + 2); }, true);
  EXPECT_TRUE(formatter.waitWritten(second, scratch));
  EXPECT_FALSE(formatter.waitWritten(second + 1, scratch));
  EXPECT_FALSE(formatter.settle(scratch));
  formatter.quiet(scratch);
  EXPECT_EQ(writes, (std::vector<std::int32_t>{0, 1, 2, 3}));
  formatter.drop();
  EXPECT_FALSE(formatter.pending());

  // After a drop, the next run starts afresh; a format that throws is thrown
  // to the waiting thread, and no block after it goes out.
  fail = false;
  writes.clear();
  const std::int64_t third = formatter.add(
      6,
      [](std::int32_t k, std::string& text, std::string&) {
        if (k == 4) throw std::runtime_error("no memory for block 4");
        text = std::to_string(k);
      },
      true);
  EXPECT_THROW(formatter.waitWritten(third + 5, scratch), std::runtime_error);
  formatter.quiet(scratch);
  formatter.drop();
  ASSERT_LE(writes.size(), 4u);
  for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i], static_cast<std::int32_t>(i));

  // A run that only formats counts its blocks out once they are formatted.
  std::vector<int> parts(2, 0);
  const std::int64_t fourth = formatter.add(
      2, [&](std::int32_t k, std::string&, std::string&) { parts[static_cast<std::size_t>(k)] = 1; }, false);
  EXPECT_TRUE(formatter.waitWritten(fourth + 1, scratch));
  EXPECT_EQ(parts, (std::vector<int>{1, 1}));
  EXPECT_TRUE(writes.size() <= 4u);
}

}  // namespace
}  // namespace oq
