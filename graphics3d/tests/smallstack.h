// Runs work on a thread with the 1 MB stack a Windows thread gets by default,
// so that a walk that recurses per level overflows where a client's would.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

template <typename Work>
void onSmallStack(Work work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    auto run = [](void* w) -> void* {
        (*static_cast<Work*>(w))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}
