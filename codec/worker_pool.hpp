#pragma once
// A fixed set of worker threads for the frame pipelines, and the one pattern
// they use it in: jobs prepared in order, run side by side, and their
// results taken in the same order, so that what is written never depends on
// how many threads ran or which finished first.
//
// The workers block every signal: a signal always reaches the thread that
// owns the output file, as in a program without workers.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "codec/status.hpp"

namespace tarnel {

// The most workers a pipeline uses, whatever the machine has.
inline constexpr unsigned kMaxWorkers = 16;

// One unit of work handed to the pool. `run` is called on a worker with the
// job itself; `done` turns true when it has returned, and from then on the
// pool touches the job no more (it may be freed as soon as a wait for it
// returns).
struct PooledJob {
  void (*run)(PooledJob& job) = nullptr;
  void* context = nullptr;  // for `run`
  std::atomic<bool> done{true};
  // An allocation failed while the job ran (it then ended early): the pool
  // catches std::bad_alloc and std::length_error from `run` and sets this.
  bool out_of_memory = false;
};

class WorkerPool {
 public:
  // Starts up to `threads` workers: fewer when the system lets no more
  // start (threads() tells how many run; with none, run jobs without it).
  explicit WorkerPool(unsigned threads);
  // Lets the queued jobs run, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return unsigned(threads_.size()); }

  // Queues a job that is not queued or running: its `done` becomes false
  // now and true when it has run. Throws std::bad_alloc, leaving the job
  // unqueued, when the queue cannot grow.
  void submit(PooledJob& job);
  // Returns when the job has run (at once for a job never queued); queued
  // jobs meanwhile run on the calling thread.
  void wait(const PooledJob& job);

 private:
  void serve();
  void finish(PooledJob& job);  // runs it and marks it done
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;      // a job is queued, or the pool stops
  std::condition_variable finished_;  // a job has run
  std::deque<PooledJob*> queue_;
  unsigned idle_ = 0;     // workers asleep, waiting for a job
  unsigned waiting_ = 0;  // callers asleep, waiting for jobs to end
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs a sequence of jobs through the places of `slots`, in order:
//   fill(slot, more)  prepares the next job in a free slot on the calling
//                     thread; sets `more` false when there is nothing left;
//                     an error stops the run;
//   work(slot)        does the job, on a worker (on the calling thread when
//                     there is no pool);
//   emit(slot)        takes the job's results, in the order the jobs were
//                     filled, on the calling thread; an error stops the run.
// Without a pool (or with one slot) every job is filled, worked and emitted
// before the next is filled. Every job handed out has ended before this
// returns, errors included. A job that ran out of memory stops the run with
// kOutOfMemory.
template <class Slot, class Fill, class Work, class Emit>
ErrorCode run_in_order(WorkerPool* pool, std::span<Slot> slots, Fill&& fill, Work&& work,
                       Emit&& emit) {
  if (pool == nullptr || pool->threads() == 0 || slots.size() < 2) {
    Slot& slot = slots.front();
    for (;;) {
      bool more = false;
      if (ErrorCode e = fill(slot, more)) return e;
      if (!more) return kOk;
      work(slot);
      if (ErrorCode e = emit(slot)) return e;
    }
  }

  struct Entry {
    PooledJob job;
    Slot* slot;
    std::remove_reference_t<Work>* work;
  };
  const size_t count = slots.size();
  std::vector<Entry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    entries[i].job.run = [](PooledJob& job) {
      Entry& entry = *static_cast<Entry*>(job.context);
      (*entry.work)(*entry.slot);
    };
    entries[i].job.context = &entries[i];
    entries[i].slot = &slots[i];
    entries[i].work = &work;
  }

  size_t filled = 0;   // jobs handed out
  size_t emitted = 0;  // jobs taken back
  ErrorCode result = kOk;
  bool more = true;
  for (;;) {
    result = out_of_memory_as_error([&] {
      ErrorCode filling = result;
      while (filling == kOk && more && filled - emitted < count) {
        Entry& entry = entries[filled % count];
        filling = fill(*entry.slot, more);
        if (filling != kOk || !more) break;
        entry.job.out_of_memory = false;
        pool->submit(entry.job);
        ++filled;
      }
      return filling;
    });
    if (emitted == filled) return result;
    Entry& entry = entries[emitted % count];
    pool->wait(entry.job);
    ++emitted;
    if (result != kOk) continue;  // let the rest end, take nothing more
    if (entry.job.out_of_memory) {
      result = kOutOfMemory;
      continue;
    }
    result = out_of_memory_as_error([&] { return emit(*entry.slot); });
  }
}

// The cores this process may run on (at least 1), at most kMaxWorkers: the
// default thread count.
unsigned available_cores();

// Jobs a stream must have for threads to pay: with fewer, starting threads
// and handing the first and last jobs over costs more than it saves.
inline constexpr uint64_t kFewestJobsForThreads = 4;

// Threads a pipeline should run for `requested` threads and `jobs` jobs
// known to come: none when one thread is asked for or there are too few jobs.
inline unsigned workers_for(unsigned requested, uint64_t jobs) {
  if (requested < 2 || jobs < kFewestJobsForThreads) return 0;
  return unsigned(std::min<uint64_t>(requested, jobs));
}

}  // namespace tarnel
