#pragma once
// A growable host array for the grid's host loops: appends without initialising, keeps its
// storage across builds (clear only resets the size) and grows by doubling. Each buffer has
// a cache line of its own: workers append to neighbouring buffers at the same time, and their
// sizes in one line would pass it back and forth between the cores at every append.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

template <class T> class alignas(64) AppendBuffer {
public:
    void clear() { size_ = 0; }
    // Room for n more elements at the end; returns where they go.
    T* extend(size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        T* p = data_.get() + size_;
        size_ += n;
        return p;
    }
    void push(const T& value) { *extend(1) = value; }
    // Drops the elements from `end` on (after an extend that was not used up).
    void truncate(T* end) { size_ = size_t(end - data_.get()); }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T* begin() { return data_.get(); }
    T* end() { return data_.get() + size_; }
    const T* begin() const { return data_.get(); }
    const T* end() const { return data_.get() + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t bytes() const { return capacity_ * sizeof(T); }

private:
    void grow(size_t wanted) {
        const size_t capacity = std::max(wanted, std::max<size_t>(64, 2 * capacity_));
        std::unique_ptr<T[]> next(new T[capacity]);
        if (size_ > 0) std::memcpy(next.get(), data_.get(), size_ * sizeof(T));
        data_ = std::move(next);
        capacity_ = capacity;
    }

    std::unique_ptr<T[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
