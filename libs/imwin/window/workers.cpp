// The kept helper threads: made as first needed, with every signal blocked
// so that signals stay with the threads the program made.

#include "imwin/workers.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMostThreads = 8;

class Workers {
  public:
    explicit Workers(pid_t owner) : owner_(owner) {}

    pid_t owner() const { return owner_; }

    void run(int chunks, const std::function<void(int, int)>& job) {
        std::unique_lock<std::mutex> one_job(running_, std::try_to_lock);
        if (one_job.owns_lock()) grow(imwin::worker_helpers());
        if (!one_job.owns_lock() || threads_.empty() || chunks < 2) {
            for (int c = 0; c < chunks; ++c) job(c, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            job_ = &job;
            chunks_ = chunks;
            next_.store(0);
            closed_ = false;
            ++generation_;
        }
        start_.notify_all();
        for (int c; (c = next_.fetch_add(1)) < chunks;) job(c, 0);
        {
            // Helpers that come later leave the job alone.
            std::lock_guard<std::mutex> hold(mutex_);
            closed_ = true;
        }
        // Blocks (after a short spin) until the last helper leaves its chunk,
        // so that a preempted helper costs the caller no processor time.
        for (int left; (left = active_.load(std::memory_order_acquire)) != 0;)
            active_.wait(left, std::memory_order_acquire);
    }

  private:
    void grow(int count) {
        if (int(threads_.size()) >= count || failed_) return;
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            while (int(threads_.size()) < count) {
                const int slot = int(threads_.size()) + 1;
                threads_.emplace_back([this, slot] { serve(slot); });
            }
        } catch (...) {
            failed_ = true;  // the helpers made so far serve
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    void serve(int slot) {
        unsigned seen = 0;
        for (;;) {
            const std::function<void(int, int)>* job;
            int chunks;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                start_.wait(hold, [&] { return generation_ != seen; });
                seen = generation_;
                if (closed_) continue;
                active_.fetch_add(1);
                job = job_;
                chunks = chunks_;
            }
            for (int c; (c = next_.fetch_add(1)) < chunks;) (*job)(c, slot);
            if (active_.fetch_sub(1, std::memory_order_release) == 1) active_.notify_all();
        }
    }

    const pid_t owner_;
    std::mutex running_;  // held by the thread whose job runs
    std::mutex mutex_;
    std::condition_variable start_;
    std::vector<std::thread> threads_;
    bool failed_ = false;
    // The job, under the mutex: helpers join it while it is open.
    const std::function<void(int, int)>* job_ = nullptr;
    int chunks_ = 0;
    unsigned generation_ = 0;
    bool closed_ = true;
    std::atomic<int> next_{0}, active_{0};
};

std::atomic<Workers*> g_workers{nullptr};
std::mutex g_making;

// This process's helpers; a forked child has none of its parent's threads
// and makes its own (the parent's pool is left, never destroyed, as its
// threads would outlive main).
Workers& workers() {
    const pid_t self = getpid();
    Workers* pool = g_workers.load(std::memory_order_acquire);
    if (pool && pool->owner() == self) return *pool;
    std::lock_guard<std::mutex> hold(g_making);
    pool = g_workers.load(std::memory_order_acquire);
    if (!pool || pool->owner() != self) {
        pool = new Workers(self);
        g_workers.store(pool, std::memory_order_release);
    }
    return *pool;
}

}  // namespace

namespace imwin {

int worker_helpers() {
    const int cores = int(std::max(std::thread::hardware_concurrency(), 1u));
    return std::min(kMostThreads, cores) - 1;
}

void run_chunks(int chunks, const std::function<void(int, int)>& job) {
    workers().run(chunks, job);
}

}  // namespace imwin
