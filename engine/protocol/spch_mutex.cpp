/*
 * Translates the results of four pthread mutex calls into the library's codes. A null mutex is
 * caught before pthread is called and gives the same code as a failed call, and locking and
 * unlocking share one failure code.
 */
#include "protocol/spch_mutex.h"

#include "protocol/return_codes.h"

int spch_mutex_create(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  if (mutex == nullptr || pthread_mutex_init(mutex, attributes) != 0)
    return TQ_RC_CREATE_EVENT_SEM_FAILED;
  return TQ_RC_OK;
}

int spch_mutex_uncreate(pthread_mutex_t* mutex) {
  if (mutex == nullptr || pthread_mutex_destroy(mutex) != 0) return TQ_RC_CLOSE_EVENT_SEM_FAILED;
  return TQ_RC_OK;
}

int spch_mutex_wait(pthread_mutex_t* mutex) {
  if (mutex == nullptr || pthread_mutex_lock(mutex) != 0) return TQ_RC_ATTACH_MUTEX_SEM_FAILED;
  return TQ_RC_OK;
}

int spch_mutex_clear(pthread_mutex_t* mutex) {
  if (mutex == nullptr || pthread_mutex_unlock(mutex) != 0) return TQ_RC_ATTACH_MUTEX_SEM_FAILED;
  return TQ_RC_OK;
}
