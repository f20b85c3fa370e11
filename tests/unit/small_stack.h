// Runs a test body on a thread whose stack is as small as firmware gives a driver, so that
// native recursion per input element shows up as a crash instead of passing on a host stack.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

inline void OnSmallStack(const std::function<void()> &Body, size_t StackBytes = 512 * 1024) {
  pthread_attr_t Attributes;
  ASSERT_EQ(pthread_attr_init(&Attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&Attributes, StackBytes), 0);
  pthread_t Thread;
  auto Run = [](void *Argument) -> void * {
    (*static_cast<const std::function<void()> *>(Argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&Thread, &Attributes, Run, const_cast<std::function<void()> *>(&Body)), 0);
  pthread_join(Thread, nullptr);
  pthread_attr_destroy(&Attributes);
}
