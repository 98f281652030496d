#include "lock_counter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local uint64_t locks = 0;

using LockFunction = int (*)(pthread_mutex_t*);

// The C library's lock, looked up once when the program starts.
const LockFunction realLock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
} // namespace

namespace Tandrel::Bench
{
uint64_t threadLocks()
{
    return locks;
}
} // namespace Tandrel::Bench

// Every std::mutex of the program locks through here.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    ++locks;
    if (realLock)
        return realLock(mutex);
    // Before the lookup (static initialisation): no other thread runs yet.
    return pthread_mutex_trylock(mutex);
}
