/*
 * Tests a thread-safe first-in, first-out queue of byte strings. An entry is added either as plain
 * text or as a name and value, with an optional 64-bit slot. It is taken back through TakeFirst
 * overloads that give the text, the text and slot, or the name, value and slot. The tests check
 * that bytes survive the round trip, that an empty queue leaves the outputs untouched, and that
 * concurrent producers and consumers neither lose nor repeat an entry.
 */
#include "common/TStringQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

using quorvan::common::TStringQueue;

namespace {

using namespace std::string_literals;

// Each row holds bytes that a text-based joining of name and value could misread, such as "=",
// zero bytes, line breaks or empty halves, so any such mixing would fail the round trip.
TEST(TStringQueueTest, NameValueRoundTripIsByteSafe) {
  struct Row {
    std::string name, value;
  };
  const std::vector<Row> rows = {
      {"1,127.0.0.1,9998", "plain"},
      {"host", "a=b=c"},                   // value keeps every "="
      {"k", "\0zero\0bytes"s},             // zero bytes
      {"k", "line1\r\nline2\n"},           // line breaks never split an entry
      {"", "empty name"},
      {"empty value", ""},
      {"bin", std::string("\xff\x00\x3d\x80", 4)},  // 0x3d is "="
  };
  TStringQueue queue;
  std::int64_t slot = 0;
  // Slots run 1 to 7 in adding order, so matching them against ++expectSlot below checks first-in,
  // first-out order as well as the slot.
  for (const auto& row : rows) queue.Add(row.name, row.value, ++slot);
  EXPECT_EQ(queue.Count(), rows.size());
  std::int64_t expectSlot = 0;
  for (const auto& row : rows) {
    std::string name, value;
    std::int64_t got = -1;
    ASSERT_TRUE(queue.TakeFirst(name, value, got));
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(got, ++expectSlot);
  }
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(TStringQueueTest, PlainEntriesAndEmptyQueue) {
  TStringQueue queue;
  std::string text = "untouched", name = "n", value = "v";
  std::int64_t slot = 42;
  // On an empty queue, every overload returns false and writes nothing to its outputs, as the
  // checks just below confirm.
  EXPECT_FALSE(queue.TakeFirst(text));
  EXPECT_FALSE(queue.TakeFirst(text, slot));
  EXPECT_FALSE(queue.TakeFirst(name, value, slot));
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(name, "n");
  EXPECT_EQ(value, "v");
  EXPECT_EQ(slot, 42);

  // The s suffix keeps the embedded zero byte; a plain literal would end the text at it.
  queue.Add("first\0packet"s, 7);
  queue.Add("no separator");
  queue.Add("a=b");
  ASSERT_TRUE(queue.TakeFirst(text, slot));
  EXPECT_EQ(text, "first\0packet"s);
  EXPECT_EQ(slot, 7);
  // An entry added as plain text but read as a pair gives the whole text as its name, an empty
  // value and slot 0, because no slot was given.
  ASSERT_TRUE(queue.TakeFirst(name, value, slot));
  EXPECT_EQ(name, "no separator");
  EXPECT_EQ(value, "");
  EXPECT_EQ(slot, 0);
  ASSERT_TRUE(queue.TakeFirst(text));
  EXPECT_EQ(text, "a=b");
  EXPECT_FALSE(queue.TakeFirst(text));
}

// Several producers and two consumers: every entry is taken exactly once, and each producer's
// entries come out in the order it added them.
TEST(TStringQueueTest, ConcurrentProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  TStringQueue queue;
  std::atomic<int> producersDone{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // The slot carries the producer index, so a consumer can check the name against it and file
      // the value under that producer.
      for (int i = 0; i < kPerProducer; ++i) queue.Add(std::to_string(p), std::to_string(i), p);
      ++producersDone;
    });
  }
  std::mutex seenLock;
  std::vector<std::vector<int>> seen(kProducers);
  auto consume = [&] {
    std::vector<std::vector<int>> local(kProducers);
    for (;;) {
      std::string name, value;
      std::int64_t slot = 0;
      if (queue.TakeFirst(name, value, slot)) {
        EXPECT_EQ(std::to_string(slot), name);
        local[slot].push_back(std::stoi(value));
      } else if (producersDone == kProducers && queue.Count() == 0) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
    std::lock_guard<std::mutex> guard(seenLock);
    for (int p = 0; p < kProducers; ++p) {
      // Order is checked per consumer: the values it took from one producer must strictly rise.
      for (int i = 1; i < static_cast<int>(local[p].size()); ++i) EXPECT_LT(local[p][i - 1], local[p][i]);
      seen[p].insert(seen[p].end(), local[p].begin(), local[p].end());
    }
  };
  std::thread c1(consume), c2(consume);
  for (auto& t : threads) t.join();
  c1.join();
  c2.join();
  for (int p = 0; p < kProducers; ++p) {
    std::set<int> unique(seen[p].begin(), seen[p].end());
    // Total and distinct counts both equal kPerProducer, so no entry was lost or taken twice.
    EXPECT_EQ(seen[p].size(), static_cast<std::size_t>(kPerProducer));
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kPerProducer));
  }
}

}  // namespace
