// The blocks of a run formatted on two threads and written from either, in order.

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

TEST(block_formatter, blocks_are_written_once_each_in_order_by_whichever_thread_is_free) {
  BlockFormatter formatter;
  std::string written, expected, scratch;
  std::mutex mutex;  // the writes are one at a time, but the test reads beside them
  for (std::int32_t run = 0; run < 40; ++run) {
    const std::int32_t blocks = 1 + run % 7;
    formatter.begin(
        blocks,
        [&](std::int32_t k, std::string& out, std::string&) {
          // Uneven costs, so that blocks finish out of order.
          if ((k + run) % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          out = textOf(run, k);
        },
        [&](const std::string& text) {
          {
            std::lock_guard lock(mutex);
            written += text;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          return true;
        });
    for (std::int32_t k = 0; k < blocks; ++k) {
      ASSERT_TRUE(formatter.waitWritten(k, scratch));
      expected += textOf(run, k);
      // Every block up to k is out.
      std::lock_guard lock(mutex);
      EXPECT_EQ(written.substr(0, expected.size()), expected);
    }
    formatter.end();
    EXPECT_EQ(written, expected);
  }
}

TEST(block_formatter, a_failed_write_ends_the_writing_and_a_failed_format_is_thrown) {
  BlockFormatter formatter;
  std::string scratch;
  std::vector<std::int32_t> writes;
  formatter.begin(
      12, [](std::int32_t k, std::string& out, std::string&) { out = std::to_string(k); },
      [&](const std::string& text) {
        writes.push_back(std::stoi(text));
        return writes.size() < 4;
      });
  EXPECT_TRUE(formatter.waitWritten(2, scratch));
  EXPECT_FALSE(formatter.waitWritten(3, scratch));
  EXPECT_FALSE(formatter.waitWritten(11, scratch));
  formatter.end();
  EXPECT_EQ(writes, (std::vector<std::int32_t>{0, 1, 2, 3}));

  // The next run starts afresh.
  std::string out;
  formatter.begin(
      6,
      [](std::int32_t k, std::string& text, std::string&) {
        if (k == 4) throw std::runtime_error("no memory for block 4");
        text = std::to_string(k);
      },
      [&](const std::string& text) {
        out += text;
        return true;
      });
  EXPECT_THROW(
      {
        for (std::int32_t k = 0; k < 6; ++k) formatter.waitWritten(k, scratch);
      },
      std::runtime_error);
  formatter.end();
  // What went out before the failure was noticed, in order; nothing after it.
  EXPECT_EQ(out, std::string("0123").substr(0, out.size()));
}

}  // namespace
}  // namespace oq
