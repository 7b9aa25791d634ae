// The lock interface, its in-process implementation and the scoped guards.
#pragma once

namespace Sync {

class Lockable {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~Lockable() = default;   // never deleted through the interface
};

// A system critical section; re-entrant for the thread that holds it.
class CriticalSection final : public Lockable {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock() override;
    void Unlock() override;

private:
    alignas(8) unsigned char m_section[40];   // CRITICAL_SECTION, kept opaque to keep this header light
};

// Holds a lock for one block.
class ScopedLock {
public:
    explicit ScopedLock(Lockable& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ScopedLock() { m_lock.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& m_lock;
};

// Releases a lock the caller holds for one block, then takes it again.
class ScopedUnlock {
public:
    explicit ScopedUnlock(Lockable& lock) : m_lock(lock) { m_lock.Unlock(); }
    ~ScopedUnlock() { m_lock.Lock(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    Lockable& m_lock;
};

// Holder of a system handle for a derived class, which closes it.
class Waitable {
public:
    explicit Waitable(void* handle) : m_handle(handle) {}
    virtual ~Waitable() = default;
    void* GetHandle() const { return m_handle; }

protected:
    void* m_handle;
};

}  // namespace Sync
