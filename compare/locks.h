// SPDX-License-Identifier: MIT
// A lock, a hold on it and a condition, over the C library's own threads.
// The standard library's would bring the C++ runtime's library into the
// program, whose start-up costs a run on two small files more than the
// whole comparison.  Both are made with their static initializers, which
// need no destroying.
#pragma once

#include <pthread.h>

class mutex {
public:
    mutex() = default;
    mutex(const mutex &) = delete;
    mutex &operator=(const mutex &) = delete;

    void lock() { pthread_mutex_lock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
    void unlock() { pthread_mutex_unlock(&m_); }
    pthread_mutex_t *native_handle() { return &m_; }

private:
    pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds `m` from its making to its end, unless let go before.
class lock_hold {
public:
    enum how { take, try_take };
    explicit lock_hold(mutex &m, how taken = take) : m_(m)
    {
        if (taken == take)
            lock();
        else
            try_lock();
    }
    lock_hold(const lock_hold &) = delete;
    lock_hold &operator=(const lock_hold &) = delete;
    ~lock_hold()
    {
        if (owns_)
            m_.unlock();
    }

    void lock()
    {
        m_.lock();
        owns_ = true;
    }
    bool try_lock() { return owns_ = m_.try_lock(); }
    void unlock()
    {
        m_.unlock();
        owns_ = false;
    }
    bool owns_lock() const { return owns_; }
    mutex &held_mutex() { return m_; }

private:
    mutex &m_;
    bool owns_ = false;
};

class condition {
public:
    condition() = default;
    condition(const condition &) = delete;
    condition &operator=(const condition &) = delete;

    void notify_one() { pthread_cond_signal(&c_); }
    void notify_all() { pthread_cond_broadcast(&c_); }
    // Waits, with `h` held, until `ready` holds.
    template <class Predicate> void wait(lock_hold &h, Predicate ready)
    {
        while (!ready())
            pthread_cond_wait(&c_, h.held_mutex().native_handle());
    }

private:
    pthread_cond_t c_ = PTHREAD_COND_INITIALIZER;
};
