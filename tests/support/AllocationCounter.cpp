/*
 * Replaces the C allocation functions and the global operator new and delete, so that heap
 * allocations add to a tally for the thread that makes them while a ScopedAllocationCounter is
 * alive on it. Memory still comes from the C library: operator new goes through malloc or
 * aligned_alloc, which pass the request on to glibc's internal entry points. Each request is
 * counted at one layer only, in the C functions normally and in the operator new helpers under a
 * sanitizer. A scope reports the difference between the tally now and at its start.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
// Never reset; each scope remembers its own starting value.
thread_local std::size_t t_allocations = 0;
// A depth, not a flag: when an inner scope ends, 2 becomes 1 and the outer one keeps counting.
thread_local int t_armed = 0;

void* countedAlloc (std::size_t size)
{
    // malloc (0) may return null, which would be taken for a failure below, while operator new
    // must return a real pointer.
    if (size == 0)
        size = 1;
    // operator new is counted through malloc where malloc is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (t_armed > 0)
        ++t_allocations;
#endif
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    // Counted through aligned_alloc where that is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (t_armed > 0)
        ++t_allocations;
#endif
    const auto a = static_cast<std::size_t> (align);
    // aligned_alloc expects a multiple of the alignment, so the size is rounded up: 100 bytes at
    // 64 become 163 / 64 * 64 = 128, and 0 becomes 64.
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The framework's containers allocate with malloc directly, so malloc, calloc and realloc are
// counted too. Sanitizer builds keep their own allocator and count operator new only.
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
extern "C"
{
// Calling malloc by its plain name from the replacements would recurse without end.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);

void* malloc (std::size_t size)
{
    // The order matters: the tally rises only when armed, and the environment is read only after
    // that.
    if (t_armed > 0 && ++t_allocations && std::getenv ("ORBANE_TRAP_ON_ALLOCATION") != nullptr)
        __builtin_trap(); // run under a debugger to see who allocates
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    if (t_armed > 0)
        ++t_allocations;
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size)
{
    // Every call counts as one, even if the block shrinks or stays in place.
    if (t_armed > 0)
        ++t_allocations;
    return __libc_realloc (p, size);
}

// Aligned allocation, which FFTW uses for its buffers and plans.
void* __libc_memalign (std::size_t, std::size_t);

int posix_memalign (void** p, std::size_t alignment, std::size_t size)
{
    // Rejected requests are not counted: 24 is no power of two, and 4 is no multiple of an 8-byte
    // pointer.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof (void*) != 0)
        return EINVAL;
    if (t_armed > 0)
        ++t_allocations;
    void* r = __libc_memalign (alignment, size);
    if (r == nullptr)
        return ENOMEM;
    *p = r;
    return 0;
}

void* memalign (std::size_t alignment, std::size_t size)
{
    if (t_armed > 0)
        ++t_allocations;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    if (t_armed > 0)
        ++t_allocations;
    return __libc_memalign (alignment, size);
}
}
#endif

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so failure becomes null
    // here.
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }

// free takes memory from malloc and aligned_alloc alike, so all these overloads can ignore size
// and alignment.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace orbane::test
{
// With a tally of 7 here and 10 later, count() gives 3, including what nested scopes saw.
ScopedAllocationCounter::ScopedAllocationCounter() : start (t_allocations) { ++t_armed; }
ScopedAllocationCounter::~ScopedAllocationCounter() { --t_armed; }
std::size_t ScopedAllocationCounter::count() const { return t_allocations - start; }
} // namespace orbane::test
