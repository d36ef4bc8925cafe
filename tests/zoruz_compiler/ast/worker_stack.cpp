/*
 * Starts a thread with an enlarged stack and joins it before returning, so the callable it borrows
 * by address stays alive while it runs.
 */
#include "worker_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace ast_test {

void on_worker_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{64} << 20);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  const int created = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  // Without a thread there is nothing to join, so a failed creation returns here.
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
}

}  // namespace ast_test
