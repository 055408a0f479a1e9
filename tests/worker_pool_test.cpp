// The ordered pipeline over the worker pool: results come back in the order
// the jobs were prepared whatever the thread count and whichever job ends
// first, and every job handed out has ended when the run returns, also when
// it stops on an error. A job that runs out of memory is marked, on a worker
// or on the waiting thread, and the process and the pool go on.

#include "codec/worker_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

struct Slot {
  uint32_t input = 0;
  uint64_t output = 0;
  bool ran = false;
};

// A job whose length varies with its input, so later jobs often end first.
void slow_square(Slot& slot) {
  std::this_thread::sleep_for(std::chrono::microseconds((slot.input * 7919) % 300));
  slot.output = uint64_t(slot.input) * slot.input;
  slot.ran = true;
}

struct Outcome {
  ErrorCode result;
  std::vector<uint64_t> emitted;
  uint32_t filled;
};

// Runs `jobs` jobs on `threads` workers (0: no pool) through `places` slots;
// fill fails at job `fail_fill`, emit at job `fail_emit`.
Outcome run_jobs(unsigned threads, size_t places, uint32_t jobs, uint32_t fail_fill = UINT32_MAX,
                 uint32_t fail_emit = UINT32_MAX, uint32_t throw_at = UINT32_MAX) {
  std::unique_ptr<WorkerPool> pool;
  if (threads > 0) pool = std::make_unique<WorkerPool>(threads);
  std::vector<Slot> slots(places);
  Outcome outcome{kOk, {}, 0};
  outcome.result = run_in_order(
      pool.get(), std::span(slots),
      [&](Slot& slot, bool& more) -> ErrorCode {
        if (outcome.filled == fail_fill) return kReadPastEnd;
        more = outcome.filled < jobs;
        slot.input = outcome.filled++;
        slot.ran = false;
        return kOk;
      },
      [&](Slot& slot) {
        if (slot.input == throw_at) throw std::bad_alloc();
        slow_square(slot);
      },
      [&](Slot& slot) -> ErrorCode {
        EXPECT_TRUE(slot.ran);
        if (outcome.emitted.size() == fail_emit) return kDiskFull;
        outcome.emitted.push_back(slot.output);
        return kOk;
      });
  return outcome;
}

std::vector<uint64_t> squares(uint32_t count) {
  std::vector<uint64_t> v;
  for (uint64_t i = 0; i < count; ++i) v.push_back(i * i);
  return v;
}

TEST(RunInOrder, EmitsEveryJobInOrderForEveryThreadAndSlotCount) {
  for (unsigned threads : {0u, 1u, 2u, 3u, 8u}) {
    for (size_t places : {size_t(1), size_t(2), size_t(5), size_t(16)}) {
      for (uint32_t jobs : {0u, 1u, 2u, 37u}) {
        const Outcome o = run_jobs(threads, places, jobs);
        EXPECT_EQ(o.result, kOk);
        EXPECT_EQ(o.emitted, squares(jobs))
            << threads << " threads, " << places << " places, " << jobs << " jobs";
      }
    }
  }
}

TEST(RunInOrder, StopsOnErrorsAfterEveryJobHandedOutHasEnded) {
  for (unsigned threads : {0u, 2u, 4u}) {
    // A failing fill: the jobs before it are emitted, nothing after.
    Outcome o = run_jobs(threads, 4, 40, /*fail_fill=*/13);
    EXPECT_EQ(o.result, kReadPastEnd);
    EXPECT_LE(o.emitted.size(), 13u);
    EXPECT_EQ(o.emitted, squares(uint32_t(o.emitted.size())));

    // A failing emit: exactly the jobs before it are taken.
    o = run_jobs(threads, 4, 40, UINT32_MAX, /*fail_emit=*/9);
    EXPECT_EQ(o.result, kDiskFull);
    EXPECT_EQ(o.emitted, squares(9));

    // A job that runs out of memory.
    o = run_jobs(threads, 4, 40, UINT32_MAX, UINT32_MAX, /*throw_at=*/threads == 0 ? 40 : 21);
    if (threads > 0) {
      EXPECT_EQ(o.result, kOutOfMemory);
      EXPECT_EQ(o.emitted, squares(21));
    }
  }
}

TEST(WorkerPool, MarksJobsThatRanOutOfMemoryAndGoesOn) {
  struct Case {
    const char* label;
    void (*run)(PooledJob&);
  };
  const Case cases[] = {
      {"bad_alloc", [](PooledJob&) { throw std::bad_alloc(); }},
      {"length_error", [](PooledJob&) { throw std::length_error("vector too long"); }},
  };
  for (unsigned threads : {1u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(threads) + " threads");
      WorkerPool pool(threads);
      // More jobs than workers: the waiting thread runs some of them itself.
      PooledJob jobs[8];
      for (PooledJob& job : jobs) {
        job.run = c.run;
        job.out_of_memory = false;
        pool.submit(job);
      }
      for (PooledJob& job : jobs) {
        pool.wait(job);
        EXPECT_TRUE(job.out_of_memory);
      }
      bool ran = false;
      PooledJob fine;
      fine.context = &ran;
      fine.run = [](PooledJob& job) { *static_cast<bool*>(job.context) = true; };
      pool.submit(fine);
      pool.wait(fine);
      EXPECT_TRUE(ran);
      EXPECT_FALSE(fine.out_of_memory);
    }
  }
}

TEST(WorkersFor, StartsNoneForOneThreadOrFewJobs) {
  EXPECT_EQ(workers_for(1, 1000), 0u);
  EXPECT_EQ(workers_for(0, 1000), 0u);
  EXPECT_EQ(workers_for(8, 1), 0u);
  EXPECT_EQ(workers_for(8, kFewestJobsForThreads - 1), 0u);
  EXPECT_EQ(workers_for(8, 5), 5u);
  EXPECT_EQ(workers_for(2, 1000), 2u);
}

}  // namespace
}  // namespace tarnel
