// Block execution on worker threads with one fiber per GPU thread.
//
// A block's scheduler runs warp by warp: every runnable lane of a warp runs until it
// reaches a barrier, a vote or its end; when all live lanes of the warp wait at a warp
// barrier they are released together (a vote is computed at that moment). When every
// live fiber of the block waits at the block barrier, all are released. A block in which
// neither can happen (lanes of a warp split between both barriers) is a kernel fault.

#include "Device/cpu/Executor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/context/detail/fcontext.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

#include "Device/api/Device.h"
#include "Device/cpu/FiberContext.h"
#include "Device/cpu/RuntimeState.h"

namespace bctx = boost::context::detail;

namespace device::cpu {

thread_local FiberState* currentFiber = nullptr;
thread_local BlockState* currentBlock = nullptr;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackBytes = 256 * 1024;
#else
constexpr size_t kStackBytes = 64 * 1024;
#endif

enum class Wait : unsigned char { none, warpBarrier, blockBarrier, done };

struct Fiber {
    FiberState state;
    bctx::fcontext_t context;
    Wait wait;
    bool vote;
};

// Per-worker resources, created once and reused by every launch: fiber stacks (with a
// guard page below each), fiber records, and the block's shared memory.
struct Worker {
    unsigned char* stacks = nullptr;
    size_t stackCount = 0;
    std::vector<Fiber> fibers;
    std::vector<unsigned> warpBallots;
    std::vector<unsigned> warpVoters;  // lanes that took part in the warp's last vote
    std::vector<unsigned char> shared;
    BlockState block{};
    bctx::fcontext_t scheduler = nullptr;
    const KernelInvocation* kernel = nullptr;
    bool fault = false;

    void ensureStacks(size_t count) {
        if (count <= stackCount) return;
        const size_t bytes = kStackBytes * maxThreadsPerBlock;
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) {
            std::fprintf(stderr, "device: cannot reserve fiber stacks\n");
            std::abort();
        }
        stacks = static_cast<unsigned char*>(memory);
        const long page = sysconf(_SC_PAGESIZE);
        for (size_t i = 0; i < maxThreadsPerBlock; ++i) mprotect(stacks + i * kStackBytes, page, PROT_NONE);
        stackCount = maxThreadsPerBlock;
    }
};

thread_local Worker* currentWorker = nullptr;

void fiberEntry(bctx::transfer_t transfer) {
    Worker* worker = currentWorker;
    worker->scheduler = transfer.fctx;
    worker->kernel->runThread();
    Fiber* fiber = reinterpret_cast<Fiber*>(currentFiber);
    fiber->wait = Wait::done;
    bctx::jump_fcontext(worker->scheduler, nullptr);
    std::abort();  // a finished fiber is never resumed
}

inline void yieldToScheduler() {
    Worker* worker = currentWorker;
    bctx::transfer_t t = bctx::jump_fcontext(worker->scheduler, nullptr);
    worker->scheduler = t.fctx;
}

inline void resume(Worker& worker, Fiber& fiber) {
    currentFiber = &fiber.state;
    bctx::transfer_t t = bctx::jump_fcontext(fiber.context, nullptr);
    fiber.context = t.fctx;
}

// Runs one block to completion; returns false on a barrier deadlock.
bool runBlock(Worker& worker, unsigned threadCount) {
    const dim3 dim = worker.block.blockDimension;
    const unsigned warps = (threadCount + warpSize - 1) / warpSize;
    for (unsigned i = 0; i < threadCount; ++i) {
        Fiber& f = worker.fibers[i];
        f.state.linearIndex = i;
        f.state.threadIndex = uint3{i % dim.x, (i / dim.x) % dim.y, i / (dim.x * dim.y)};
        f.wait = Wait::none;
        f.vote = false;
        unsigned char* top = worker.stacks + (static_cast<size_t>(i) + 1) * kStackBytes;
        f.context = bctx::make_fcontext(top, kStackBytes - static_cast<size_t>(sysconf(_SC_PAGESIZE)), fiberEntry);
    }
    currentBlock = &worker.block;

    unsigned live = threadCount;
    while (live > 0) {
        unsigned atBlockBarrier = 0;
        for (unsigned w = 0; w < warps; ++w) {
            const unsigned first = w * warpSize;
            const unsigned last = std::min(first + warpSize, threadCount);
            for (;;) {
                for (unsigned i = first; i < last; ++i) {
                    Fiber& f = worker.fibers[i];
                    if (f.wait == Wait::none) {
                        resume(worker, f);
                        if (f.wait == Wait::done) --live;
                    }
                }
                unsigned waitingWarp = 0, waitingBlock = 0, liveLanes = 0;
                unsigned ballot = 0, voters = 0;
                for (unsigned i = first; i < last; ++i) {
                    const Fiber& f = worker.fibers[i];
                    if (f.wait == Wait::done) continue;
                    ++liveLanes;
                    if (f.wait == Wait::warpBarrier) {
                        ++waitingWarp;
                        voters |= 1u << (i - first);
                        if (f.vote) ballot |= 1u << (i - first);
                    } else if (f.wait == Wait::blockBarrier) {
                        ++waitingBlock;
                    }
                }
                if (waitingWarp > 0 && waitingWarp == liveLanes) {
                    worker.warpBallots[w] = ballot;
                    worker.warpVoters[w] = voters;
                    for (unsigned i = first; i < last; ++i)
                        if (worker.fibers[i].wait == Wait::warpBarrier) worker.fibers[i].wait = Wait::none;
                    continue;
                }
                if (waitingWarp > 0) return false;  // lanes split between warp and block barrier
                atBlockBarrier += waitingBlock;
                break;
            }
        }
        if (live > 0) {
            if (atBlockBarrier != live) return false;
            for (unsigned i = 0; i < threadCount; ++i)
                if (worker.fibers[i].wait == Wait::blockBarrier) worker.fibers[i].wait = Wait::none;
        }
    }
    currentFiber = nullptr;
    currentBlock = nullptr;
    return true;
}

// The launch being executed, shared by the calling thread and the pool.
struct Launch {
    const KernelInvocation* kernel;
    dim3 grid, block;
    size_t sharedBytes;
    unsigned long long blockCount;
    std::atomic<unsigned long long> nextBlock;
    std::atomic<bool> fault;
};

void runBlocks(Worker& worker, Launch& launch) {
    const unsigned threads = launch.block.x * launch.block.y * launch.block.z;
    worker.ensureStacks(threads);
    if (worker.fibers.size() < threads) worker.fibers.resize(threads);
    if (worker.warpBallots.size() < (threads + 31) / 32) {
        worker.warpBallots.resize((threads + 31) / 32);
        worker.warpVoters.resize((threads + 31) / 32);
    }
    if (worker.shared.size() < launch.sharedBytes + 16) worker.shared.resize(launch.sharedBytes + 16);
    worker.kernel = launch.kernel;
    worker.block.blockDimension = launch.block;
    worker.block.gridDimension = launch.grid;
    // 16-byte aligned like a GPU's shared memory base.
    const uintptr_t base = reinterpret_cast<uintptr_t>(worker.shared.data());
    worker.block.shared = reinterpret_cast<unsigned char*>((base + 15) & ~uintptr_t(15));
    Worker* previous = currentWorker;
    currentWorker = &worker;
    for (;;) {
        const unsigned long long b = launch.nextBlock.fetch_add(1, std::memory_order_relaxed);
        if (b >= launch.blockCount) break;
        const unsigned long long gx = launch.grid.x, gy = launch.grid.y;
        worker.block.blockIndex = uint3{static_cast<unsigned>(b % gx), static_cast<unsigned>((b / gx) % gy),
                                        static_cast<unsigned>(b / (gx * gy))};
        if (!runBlock(worker, threads)) {
            launch.fault.store(true);
            launch.nextBlock.store(launch.blockCount);
            break;
        }
    }
    currentWorker = previous;
}

// Work the pool's threads share: each participating worker calls work() once.
struct Job {
    virtual void work(Worker& worker) = 0;

protected:
    ~Job() = default;
};

// Set while a thread works on a job, so that a nested request runs inline instead of
// waiting for the pool it is part of.
thread_local bool insideJob = false;

class Pool {
public:
    Pool() {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        if (const char* env = std::getenv("VELKOR_THREADS")) {
            char* end = nullptr;
            const long v = std::strtol(env, &end, 10);
            if (end != env && *end == '\0' && v >= 1 && v <= 256) n = static_cast<unsigned>(v);
            else std::fprintf(stderr, "VELKOR_THREADS=\"%s\" is not a number from 1 to 256; using %u workers\n", env, n);
        }
        workers_.resize(n);
        for (unsigned i = 1; i < n; ++i) threads_.emplace_back([this, i] { loop(i); });
    }
    // The pool lives as long as the process: its threads wait idle until the end.
    ~Pool() = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()); }

    // Runs job on the calling thread and on up to `helpers` pool threads; returns when all are done.
    void run(Job& job, unsigned long long helpersWanted) {
        std::lock_guard<std::mutex> one(launchMutex_);  // one job at a time, whatever the host thread
        const unsigned helpers = static_cast<unsigned>(std::min<unsigned long long>(threads_.size(), helpersWanted));
        if (helpers > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            pending_ = helpers;
            ++generation_;
        }
        if (helpers > 0) wake_.notify_all();
        insideJob = true;
        job.work(workers_[0]);
        insideJob = false;
        if (helpers > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return pending_ == 0 && active_ == 0; });
            job_ = nullptr;
        }
    }

private:
    void loop(unsigned index) {
        unsigned long long seen = 0;
        insideJob = true;
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen && pending_ > 0; });
                seen = generation_;
                --pending_;
                ++active_;
                job = job_;
            }
            job->work(workers_[index]);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --active_;
            }
            done_.notify_all();
        }
    }

    std::vector<Worker> workers_;
    std::vector<std::thread> threads_;
    std::mutex launchMutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Job* job_ = nullptr;
    unsigned long long generation_ = 0;
    unsigned pending_ = 0;
    unsigned active_ = 0;
};

// Created on first use and never destroyed. A child process made by fork has none of the
// parent's pool threads, so it forgets the parent's pool and builds its own on first use.
std::atomic<Pool*> poolInstance{nullptr};
std::mutex poolCreation;

void forgetPoolInChild() {
    poolInstance.store(nullptr);
    new (&poolCreation) std::mutex();
}

Pool& pool() {
    Pool* p = poolInstance.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    std::lock_guard<std::mutex> lock(poolCreation);
    p = poolInstance.load(std::memory_order_acquire);
    if (p == nullptr) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetPoolInChild) == 0;
        (void)registered;
        p = new Pool();
        poolInstance.store(p, std::memory_order_release);
    }
    return *p;
}

struct LaunchJob final : Job {
    Launch& launch;
    explicit LaunchJob(Launch& l) : launch(l) {}
    void work(Worker& worker) override { runBlocks(worker, launch); }
};

struct TaskJob final : Job {
    unsigned count;
    void (*task)(void*, unsigned);
    void* context;
    std::atomic<unsigned> next{0};
    TaskJob(unsigned n, void (*t)(void*, unsigned), void* c) : count(n), task(t), context(c) {}
    void work(Worker&) override {
        for (unsigned i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed))
            task(context, i);
    }
};

}  // namespace

void waitAtBlockBarrier() {
    reinterpret_cast<Fiber*>(currentFiber)->wait = Wait::blockBarrier;
    yieldToScheduler();
}

void waitAtWarpBarrier() {
    Fiber* f = reinterpret_cast<Fiber*>(currentFiber);
    f->wait = Wait::warpBarrier;
    f->vote = false;
    yieldToScheduler();
}

unsigned warpVote(bool predicate) {
    Fiber* f = reinterpret_cast<Fiber*>(currentFiber);
    f->wait = Wait::warpBarrier;
    f->vote = predicate;
    yieldToScheduler();
    return currentWorker->warpBallots[f->state.linearIndex / warpSize];
}

bool warpVoteAll(bool predicate) {
    const unsigned ballot = warpVote(predicate);
    // The voters are fixed when the vote completes; lanes finishing later do not change them.
    return ballot == currentWorker->warpVoters[currentFiber->linearIndex / warpSize];
}

unsigned warpLiveMask() {
    const Fiber* f = reinterpret_cast<const Fiber*>(currentFiber);
    const Worker* worker = currentWorker;
    const unsigned first = f->state.linearIndex & ~31u;
    const dim3 d = worker->block.blockDimension;
    const unsigned threads = d.x * d.y * d.z;
    unsigned mask = 0;
    for (unsigned i = first; i < std::min(first + warpSize, threads); ++i)
        if (worker->fibers[i].wait != Wait::done) mask |= 1u << (i - first);
    return mask;
}

unsigned workerCount() { return pool().size(); }

void parallelFor(unsigned count, void (*task)(void* context, unsigned index), void* context) {
    if (count == 0) return;
    if (count == 1 || insideJob || pool().size() == 1) {
        for (unsigned i = 0; i < count; ++i) task(context, i);
        return;
    }
    TaskJob job(count, task, context);
    pool().run(job, count - 1);
}

void execute(const KernelInvocation& kernel, dim3 grid, dim3 block, size_t sharedBytes) {
    const unsigned long long threads = 1ull * block.x * block.y * block.z;
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || grid.y > 65535 || grid.z > 65535 || block.x == 0 ||
        block.y == 0 || block.z == 0 || block.x > 1024 || block.y > 1024 || block.z > 64 ||
        threads > maxThreadsPerBlock || sharedBytes > maxSharedBytesPerBlock) {
        setLastError(errorInvalidConfiguration);
        return;
    }
    Launch launch;
    launch.kernel = &kernel;
    launch.grid = grid;
    launch.block = block;
    launch.sharedBytes = sharedBytes;
    launch.blockCount = 1ull * grid.x * grid.y * grid.z;
    launch.nextBlock.store(0);
    launch.fault.store(false);
    LaunchJob job(launch);
    pool().run(job, launch.blockCount - 1);
    if (launch.fault.load()) setLastError(errorLaunchFailure);
}

}  // namespace device::cpu
