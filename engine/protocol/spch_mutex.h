#pragma once

#include <pthread.h>

// Mutex wrappers of the message library, with the library's result codes.

// 0, or -18 when the mutex cannot be made. attributes may be null.
int spch_mutex_create(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
// 0, or -23 when it cannot be destroyed.
int spch_mutex_uncreate(pthread_mutex_t* mutex);
// Locks: 0, or -27.
int spch_mutex_wait(pthread_mutex_t* mutex);
// Unlocks: 0, or -27.
int spch_mutex_clear(pthread_mutex_t* mutex);
