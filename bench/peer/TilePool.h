#pragma once
// A small pool for the peer renderer's tracing: threads - 1 helpers plus the calling thread
// take tiles from an atomic counter until none is left. Helpers watch for the next job for a
// short while before they sleep, as the frame's phases come in bursts; once the calling
// thread has run out of tiles, helpers that have not joined yet are not waited for (on a busy
// machine a sleeping helper may take a while to be scheduled).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TilePool {
public:
    explicit TilePool(unsigned threads) {
        for (unsigned i = 1; i < threads; ++i) helpers_.emplace_back([this] { loop(); });
    }
    ~TilePool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        for (std::thread& t : helpers_) t.join();
    }
    TilePool(const TilePool&) = delete;
    TilePool& operator=(const TilePool&) = delete;

    // Calls body(tile) once for every tile in [0, count); returns when all are done.
    void run(unsigned count, const std::function<void(unsigned)>& body) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body_ = &body;
            count_ = count;
            next_.store(0, std::memory_order_relaxed);
            pending_ = static_cast<unsigned>(helpers_.size());
            generation_.fetch_add(1, std::memory_order_release);
        }
        if (!helpers_.empty()) wake_.notify_all();
        work(body, count);
        std::unique_lock<std::mutex> lock(mutex_);
        pending_ = 0;  // every tile is taken: late helpers stay out
        done_.wait(lock, [this] { return active_ == 0; });
        body_ = nullptr;
    }

private:
    void work(const std::function<void(unsigned)>& body, unsigned count) {
        for (;;) {
            const unsigned tile = next_.fetch_add(1, std::memory_order_relaxed);
            if (tile >= count) return;
            body(tile);
        }
    }

    void loop() {
        unsigned long long seen = 0;
        for (;;) {
            const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < spinEnd)
                for (int i = 0; i < 16; ++i) __builtin_ia32_pause();
            const std::function<void(unsigned)>* body = nullptr;
            unsigned count = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_.load(std::memory_order_relaxed) != seen; });
                seen = generation_.load(std::memory_order_relaxed);
                if (stop_) return;
                if (pending_ == 0) continue;
                --pending_;
                ++active_;
                body = body_;
                count = count_;
            }
            work(*body, count);
            bool last = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                last = --active_ == 0;
            }
            if (last) done_.notify_all();
        }
    }

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::atomic<unsigned long long> generation_{0};
    std::atomic<unsigned> next_{0};
    const std::function<void(unsigned)>* body_ = nullptr;
    unsigned count_ = 0;
    unsigned pending_ = 0;  // helpers still wanted for the current job
    unsigned active_ = 0;   // helpers working on it
    bool stop_ = false;
};
