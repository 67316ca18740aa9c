// Block execution on worker threads with one fiber per GPU thread.
//
// A block runs in phases separated by block barriers. In each phase the scheduler takes
// the warps in turn: every runnable lane of the warp runs until it reaches a barrier, a
// vote or its end; when all live lanes of the warp wait at a warp barrier they are
// released together (a vote is computed at that moment) and the warp goes on. When every
// warp has stopped, all live lanes wait at the block barrier and the next phase begins.
// A warp whose lanes are split between both barriers can never go on: a kernel fault.
//
// GPU threads run on runners: a stack with a context that loops over thread bodies. A
// thread takes a runner when it starts and gives it back when it ends, so a kernel without
// barriers runs all its threads on one hot stack, and no fiber is ever created per launch.
// There is no scheduler fiber in between: a lane that stops picks the next lane itself and
// jumps straight to it (one switch per lane and barrier); a lane that ends hands its stack
// to the next lane if that has not started yet (no switch at all). The worker's own stack
// only waits for the end of the block.

#include "Device/cpu/Executor.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/context/detail/fcontext.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Device/api/Device.h"
#include "Device/cpu/FiberContext.h"
#include "Device/cpu/RuntimeState.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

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
// Stack tops are staggered by this many bytes per runner so that the context records of
// 64 runners fall into different cache sets instead of all aliasing one.
constexpr size_t kStackStagger = 64;

enum class Wait : unsigned char { none, warpBarrier, blockBarrier, done };

struct Runner {
    bctx::fcontext_t context = nullptr;  // suspended, ready to run the next thread body
    unsigned char* bottom = nullptr;     // lowest usable byte (above the guard page)
    size_t size = 0;
};

struct Fiber {
    FiberState state;  // first member: currentFiber points here
    bctx::fcontext_t context;  // where the thread continues, once it has a runner
    Runner* runner;
    Wait wait;
    bool vote;
};

// Per-worker resources, created once and reused by every launch, and the scheduling state
// of the block the worker runs. The worker travels with every jump, so code on a runner
// never relies on a thread-local address cached before it was suspended (worker 0 serves
// whichever host thread launches).
struct Worker {
    unsigned char* stacks = nullptr;  // maxThreadsPerBlock slots of kStackBytes, reserved once
    size_t pageBytes = 4096;
    std::vector<Runner> runners;       // created on demand, at most one per slot
    std::vector<Runner*> freeRunners;  // LIFO: the most recently used stack is the warmest
    std::vector<Fiber> fibers;
    std::vector<unsigned> warpBallots;
    std::vector<unsigned> warpVoters;  // lanes that took part in the warp's last vote
    std::vector<unsigned> warpLive;    // lanes of each warp that have not finished
    std::vector<unsigned char> shared;
    BlockState block{};
    const KernelInvocation* kernel = nullptr;

    // The block being run: one pass goes over the lanes of one warp in order.
    unsigned threadCount = 0, warps = 0, live = 0;
    unsigned warp = 0, lane = 0, laneCount = 0;
    Wait runnable = Wait::blockBarrier;  // besides new lanes, the lanes this pass releases
    unsigned atWarp = 0, atBlock = 0, finished = 0, ballot = 0, voters = 0;
    bool fault = false;

    bctx::fcontext_t scheduler = nullptr;  // the worker's own stack, waiting for the block's end
    Fiber* running = nullptr;
    bctx::fcontext_t* saveSlot = nullptr;  // where the next landing stores the suspended context
#if defined(__SANITIZE_ADDRESS__)
    const void* schedulerBottom = nullptr;
    size_t schedulerSize = 0;
#endif

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void reserveStacks() {
        if (stacks != nullptr) return;
        pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = kStackBytes * maxThreadsPerBlock;
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) {
            std::fprintf(stderr, "device: cannot reserve fiber stacks\n");
            std::abort();
        }
        stacks = static_cast<unsigned char*>(memory);
        runners.reserve(maxThreadsPerBlock);  // stable addresses: fibers point at runners
        freeRunners.reserve(maxThreadsPerBlock);
    }

    Runner* takeRunner();

    // After a fault, suspended runners hold the stacks of abandoned threads: start afresh.
    void resetRunners() {
        freeRunners.clear();
        for (size_t i = runners.size(); i-- > 0;) {
            runners[i].context = nullptr;
            freeRunners.push_back(&runners[i]);
        }
    }

    void beginPass(unsigned w, Wait releases) {
        warp = w;
        lane = ~0u;
        laneCount = std::min(warpSize, threadCount - w * warpSize);
        runnable = releases;
        atWarp = atBlock = finished = ballot = voters = 0;
    }

    // Counts a lane of the current pass that has stopped (or was not runnable in it).
    void recordStop(const Fiber& f) {
        const unsigned l = f.state.linearIndex & (warpSize - 1);
        switch (f.wait) {
            case Wait::warpBarrier:
                ++atWarp;
                voters |= 1u << l;
                ballot |= unsigned(f.vote) << l;
                break;
            case Wait::blockBarrier: ++atBlock; break;
            case Wait::done: ++finished; break;
            case Wait::none: break;
        }
    }

    // The next lane to run, or null when the block has ended or deadlocked (fault set).
    Fiber* pickNext() {
        for (;;) {
            Fiber* const lanes = fibers.data() + warp * warpSize;
            while (++lane < laneCount) {
                Fiber& f = lanes[lane];
                if (f.wait == runnable || f.wait == Wait::none) {
                    f.wait = Wait::none;
                    return &f;
                }
                recordStop(f);
            }
            if (atWarp > 0) {
                if (atBlock > 0) {  // lanes split between warp and block barrier
                    fault = true;
                    return nullptr;
                }
                // Every live lane waits at the warp barrier: the vote is complete.
                warpBallots[warp] = ballot;
                warpVoters[warp] = voters;
                beginPass(warp, Wait::warpBarrier);
                continue;
            }
            // The warp's lanes have ended or wait at the block barrier.
            const unsigned stillLive = laneCount - finished;
            live -= warpLive[warp] - stillLive;
            warpLive[warp] = stillLive;
            unsigned next = warp + 1;
            while (next < warps && warpLive[next] == 0) ++next;
            if (next == warps) {
                if (live == 0) return nullptr;
                // Every live lane waits at the block barrier: the next phase begins.
                next = 0;
                while (warpLive[next] == 0) ++next;
            }
            beginPass(next, Wait::blockBarrier);
        }
    }
};

thread_local Worker* currentWorker = nullptr;

void runnerEntry(bctx::transfer_t transfer);

Runner* Worker::takeRunner() {
    if (!freeRunners.empty()) {
        Runner* r = freeRunners.back();
        freeRunners.pop_back();
        if (r->context == nullptr) r->context = bctx::make_fcontext(r->bottom + r->size, r->size, runnerEntry);
        return r;
    }
    const size_t slot = runners.size();  // never more than the threads of one block
    unsigned char* base = stacks + slot * kStackBytes;
    // A guard page below each stack turns an overflow into a fault instead of silently
    // overwriting the neighbouring thread's stack.
    if (mprotect(base, pageBytes, PROT_NONE) != 0) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            std::fprintf(stderr, "device: cannot protect the pages below fiber stacks; overflows go unnoticed\n");
    }
    Runner& r = runners.emplace_back();
    r.bottom = base + pageBytes;
    r.size = kStackBytes - pageBytes - (slot % 64) * kStackStagger;
    r.context = bctx::make_fcontext(r.bottom + r.size, r.size, runnerEntry);
    return &r;
}

// Arrival after a jump: the context that jumped here is stored where it asked.
inline Worker* land(bctx::transfer_t t) {
    Worker* worker = static_cast<Worker*>(t.data);
    *worker->saveSlot = t.fctx;
    return worker;
}

// Leaves the current context (its continuation goes to *slot) for `next`, or for the
// scheduler when next is null; returns when something jumps back to *slot.
inline Worker* switchTo(Worker* worker, bctx::fcontext_t* slot, Fiber* next) {
    bctx::fcontext_t target = worker->scheduler;
    if (next != nullptr) {
        if (next->runner == nullptr) {
            next->runner = worker->takeRunner();
            next->context = next->runner->context;
        }
        target = next->context;
        currentFiber = &next->state;
    }
    worker->running = next;
    worker->saveSlot = slot;
#if defined(__SANITIZE_ADDRESS__)
    void* fake = nullptr;
    if (next != nullptr) __sanitizer_start_switch_fiber(&fake, next->runner->bottom, next->runner->size);
    else __sanitizer_start_switch_fiber(&fake, worker->schedulerBottom, worker->schedulerSize);
    bctx::transfer_t t = bctx::jump_fcontext(target, worker);
    const void* fromBottom = nullptr;
    size_t fromSize = 0;
    __sanitizer_finish_switch_fiber(fake, &fromBottom, &fromSize);
    worker = land(t);
    if (worker->saveSlot == &worker->scheduler) {
        worker->schedulerBottom = fromBottom;
        worker->schedulerSize = fromSize;
    }
    return worker;
#else
    return land(bctx::jump_fcontext(target, worker));
#endif
}

// The body of every runner: run the thread it was given; when that thread ends, go on
// with the next lane on the same stack if it has not started yet, else park and switch.
void runnerEntry(bctx::transfer_t transfer) {
#if defined(__SANITIZE_ADDRESS__)
    const void* fromBottom = nullptr;
    size_t fromSize = 0;
    __sanitizer_finish_switch_fiber(nullptr, &fromBottom, &fromSize);
    Worker* worker = land(transfer);
    if (worker->saveSlot == &worker->scheduler) {
        worker->schedulerBottom = fromBottom;
        worker->schedulerSize = fromSize;
    }
#else
    Worker* worker = land(transfer);
#endif
    for (;;) {
        Fiber* f = worker->running;
        Runner* self = f->runner;
        worker->kernel->runThread();
        f->wait = Wait::done;
        f->runner = nullptr;
        worker->recordStop(*f);
        Fiber* next = worker->pickNext();
        if (next != nullptr && next->runner == nullptr) {
            next->runner = self;
            worker->running = next;
            currentFiber = &next->state;
            continue;
        }
        worker->freeRunners.push_back(self);
        worker = switchTo(worker, &self->context, next);
    }
}

// A lane stops at a barrier or vote; the next runnable lane (possibly this one) goes on.
inline Worker* stop(Wait kind, bool vote) {
    Worker* worker = currentWorker;
    Fiber* f = worker->running;
    f->wait = kind;
    f->vote = vote;
    worker->recordStop(*f);
    Fiber* next = worker->pickNext();
    if (next == f) return worker;
    worker = switchTo(worker, &f->context, next);
    return worker;
}

// Runs one block to completion on the worker; returns false on a barrier deadlock.
bool runBlock(Worker& worker, unsigned threadCount) {
    const dim3 dim = worker.block.blockDimension;
    worker.threadCount = threadCount;
    worker.warps = (threadCount + warpSize - 1) / warpSize;
    unsigned x = 0, y = 0, z = 0;
    for (unsigned i = 0; i < threadCount; ++i) {
        Fiber& f = worker.fibers[i];
        f.state.linearIndex = i;
        f.state.threadIndex = uint3{x, y, z};
        f.runner = nullptr;
        f.wait = Wait::none;
        f.vote = false;
        if (++x == dim.x) {
            x = 0;
            if (++y == dim.y) {
                y = 0;
                ++z;
            }
        }
    }
    for (unsigned w = 0; w < worker.warps; ++w) worker.warpLive[w] = std::min(warpSize, threadCount - w * warpSize);
    worker.live = threadCount;
    worker.fault = false;
    worker.beginPass(0, Wait::blockBarrier);
    currentBlock = &worker.block;
    switchTo(&worker, &worker.scheduler, worker.pickNext());
    currentFiber = nullptr;
    currentBlock = nullptr;
    return !worker.fault;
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
    const unsigned warps = (threads + warpSize - 1) / warpSize;
    worker.reserveStacks();
    if (worker.fibers.size() < threads) worker.fibers.resize(threads);
    if (worker.warpBallots.size() < warps) {
        worker.warpBallots.resize(warps);
        worker.warpVoters.resize(warps);
        worker.warpLive.resize(warps);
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
    const unsigned long long gx = launch.grid.x, gy = launch.grid.y;
    for (;;) {
        const unsigned long long b = launch.nextBlock.fetch_add(1, std::memory_order_relaxed);
        if (b >= launch.blockCount) break;
        worker.block.blockIndex = uint3{static_cast<unsigned>(b % gx), static_cast<unsigned>((b / gx) % gy),
                                        static_cast<unsigned>(b / (gx * gy))};
        if (!runBlock(worker, threads)) {
            worker.resetRunners();
            currentFiber = nullptr;
            currentBlock = nullptr;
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

// Set by setWorkerCount before the pool starts; 0: the environment decides.
std::atomic<unsigned> chosenWorkers{0};

unsigned workersFromEnvironment() {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    if (const unsigned chosen = chosenWorkers.load()) return chosen;
    if (const char* env = std::getenv("VELKOR_THREADS")) {
        char* end = nullptr;
        const long v = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && v >= 1 && v <= static_cast<long>(maxWorkers)) n = static_cast<unsigned>(v);
        else std::fprintf(stderr, "VELKOR_THREADS=\"%s\" is not a number from 1 to 256; using %u workers\n", env, n);
    }
    return n;
}

class Pool {
public:
    Pool() : workers_(workersFromEnvironment()) {
        for (unsigned i = 1; i < workers_.size(); ++i) threads_.emplace_back([this, i] { loop(i); });
    }
    // The pool lives as long as the process: its threads wait idle until the end.
    ~Pool() = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()); }

    // Runs job on the calling thread and on up to `helpers` pool threads; returns when all are done.
    void run(Job& job, unsigned long long helpersWanted) {
        std::lock_guard<std::mutex> one(launchMutex_);  // one job at a time, whatever the host thread
        const unsigned helpers = static_cast<unsigned>(std::min<unsigned long long>(threads_.size(), helpersWanted));
        if (helpers > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job_ = &job;
                pending_ = helpers;
                generation_.fetch_add(1, std::memory_order_release);
            }
            wake_.notify_all();
        }
        insideJob = true;
        job.work(workers_[0]);
        insideJob = false;
        if (helpers > 0) {
            {
                // The work is shared out: helpers that have not joined yet are not needed, so a
                // short launch does not wait for a sleeping thread to wake up.
                std::lock_guard<std::mutex> lock(mutex_);
                pending_ = 0;
            }
            // The helpers' last tasks usually end within microseconds of the caller's: watching
            // for that costs less than sleeping and being woken.
            const auto watchEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
            while (active_.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < watchEnd)
                for (int i = 0; i < 16; ++i) __builtin_ia32_pause();
            std::unique_lock<std::mutex> lock(mutex_);
            callerWaiting_ = true;
            done_.wait(lock, [this] { return active_.load(std::memory_order_relaxed) == 0; });
            callerWaiting_ = false;
            job_ = nullptr;
        }
    }

private:
    void loop(unsigned index) {
        unsigned long long seen = 0;
        insideJob = true;
        for (;;) {
            // Launches come in bursts: watch for the next one briefly before sleeping. A frame's
            // launches are often a few hundred microseconds apart (the host's serial steps of the
            // grid build); a thread that slept through the gap wakes too late to help with the
            // next one (horse rebuild: 0.92 ms with a 20 us watch, 0.77 ms with 300 us).
            const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < spinEnd)
                for (int i = 0; i < 16; ++i) __builtin_ia32_pause();
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_.load(std::memory_order_relaxed) != seen && pending_ > 0; });
                seen = generation_.load(std::memory_order_relaxed);
                --pending_;
                active_.fetch_add(1, std::memory_order_relaxed);
                job = job_;
            }
            job->work(workers_[index]);
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                wake = active_.fetch_sub(1, std::memory_order_release) == 1 && callerWaiting_;
            }
            if (wake) done_.notify_all();
        }
    }

    std::vector<Worker> workers_;
    std::vector<std::thread> threads_;
    std::mutex launchMutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Job* job_ = nullptr;
    std::atomic<unsigned long long> generation_{0};
    unsigned pending_ = 0;                // helpers still wanted for the current job
    std::atomic<unsigned> active_{0};     // helpers working on it (changed under mutex_)
    bool callerWaiting_ = false;          // the launching thread sleeps on done_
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

void waitAtBlockBarrier() { stop(Wait::blockBarrier, false); }

void waitAtWarpBarrier() { stop(Wait::warpBarrier, false); }

unsigned warpVote(bool predicate) {
    const unsigned w = currentFiber->linearIndex / warpSize;
    return stop(Wait::warpBarrier, predicate)->warpBallots[w];
}

bool warpVoteAll(bool predicate) {
    const unsigned w = currentFiber->linearIndex / warpSize;
    const Worker* worker = stop(Wait::warpBarrier, predicate);
    // The voters are fixed when the vote completes; lanes finishing later do not change them.
    return worker->warpBallots[w] == worker->warpVoters[w];
}

unsigned warpLiveMask() {
    const Worker* worker = currentWorker;
    const unsigned first = currentFiber->linearIndex & ~31u;
    const dim3 d = worker->block.blockDimension;
    const unsigned threads = d.x * d.y * d.z;
    unsigned mask = 0;
    for (unsigned i = first; i < std::min(first + warpSize, threads); ++i)
        if (worker->fibers[i].wait != Wait::done) mask |= 1u << (i - first);
    return mask;
}

unsigned workerCount() { return pool().size(); }

bool setWorkerCount(unsigned count) {
    if (count < 1 || count > maxWorkers) return false;
    std::lock_guard<std::mutex> lock(poolCreation);
    if (Pool* p = poolInstance.load(std::memory_order_acquire)) return p->size() == count;
    chosenWorkers.store(count);
    return true;
}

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
