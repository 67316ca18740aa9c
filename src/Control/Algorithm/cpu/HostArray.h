#pragma once
// Host storage for the large arrays of the grid's host loops. It only grows, keeps its
// contents uninitialised, and asks for transparent huge pages: the leaf pass reads the
// triangle corners at random, and with 4 KiB pages nearly every read would also miss the TLB
// (a nested page walk on a virtual machine).

#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

template <class T> class HostArray {
public:
    HostArray() = default;
    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;
    HostArray(HostArray&& other) noexcept { swap(other); }
    HostArray& operator=(HostArray&& other) noexcept {
        swap(other);
        return *this;
    }
    ~HostArray() { release(); }

    // Room for n elements; the contents are lost when the array grows.
    void reserve(size_t n) {
        if (n <= capacity_) return;
        release();
        constexpr size_t kHugePage = size_t(2) << 20;
        const size_t bytes = (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::fprintf(stderr, "grid build: cannot allocate %zu bytes of host storage\n", bytes);
            std::abort();
        }
        madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without huge pages it still works
        data_ = static_cast<T*>(p);
        bytes_ = bytes;
        capacity_ = bytes / sizeof(T);
    }
    void release() {
        if (data_ != nullptr) munmap(data_, bytes_);
        data_ = nullptr;
        bytes_ = capacity_ = 0;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    size_t bytes() const { return bytes_; }

private:
    void swap(HostArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
        std::swap(capacity_, other.capacity_);
    }

    T* data_ = nullptr;
    size_t bytes_ = 0;
    size_t capacity_ = 0;
};
