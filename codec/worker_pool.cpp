#include "codec/worker_pool.hpp"

#include <csignal>
#include <new>
#include <stdexcept>
#include <system_error>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace tarnel {

namespace {

// Blocks every signal on the calling thread while it lives, so that threads
// started meanwhile inherit the full mask; restores the old mask after.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

unsigned available_cores() {
  long cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = sysconf(_SC_NPROCESSORS_ONLN);
  return unsigned(std::clamp<long>(cores, 1, kMaxWorkers));
}

WorkerPool::WorkerPool(unsigned threads) {
  const SignalsBlocked blocked;
  try {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
  } catch (const std::system_error&) {
    // The system lets no more threads start: work with those that did.
  } catch (...) {
    stop();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

// Waking a thread is dear: only a thread that sleeps is woken.
void WorkerPool::submit(PooledJob& job) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(&job);  // may throw: the job is then not queued
    job.done.store(false, std::memory_order_relaxed);
    wake = idle_ > 0;
  }
  if (wake) wake_.notify_one();
}

void WorkerPool::wait(const PooledJob& job) {
  std::unique_lock lock(mutex_);
  // Rather than sleep while jobs wait in the queue, the caller runs them.
  while (!job.done.load(std::memory_order_relaxed) && !queue_.empty()) {
    PooledJob* next = queue_.front();
    queue_.pop_front();
    lock.unlock();
    finish(*next);
    lock.lock();
  }
  if (job.done.load(std::memory_order_relaxed)) return;
  ++waiting_;
  finished_.wait(lock, [&job] { return job.done.load(std::memory_order_relaxed); });
  --waiting_;
}

void WorkerPool::serve() {
  for (;;) {
    PooledJob* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    finish(*job);
  }
}

void WorkerPool::finish(PooledJob& job) {
  // An exception must not leave a worker: it would end the process.
  job.out_of_memory = out_of_memory_as_error([&] {
                        job.run(job);
                        return kOk;
                      }) == kOutOfMemory;
  bool wake = false;
  {
    // Under the lock: a waiter that sees the job done may free it at once,
    // so nothing of the job is touched after this.
    const std::lock_guard lock(mutex_);
    job.done.store(true, std::memory_order_relaxed);
    wake = waiting_ > 0;
  }
  if (wake) finished_.notify_all();
}

}  // namespace tarnel
