/*
 * Holds new threads at a gate until the last has arrived, then opens it and waits for all of them
 * to finish.
 */
#include "host/event_threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

void RunOnThreads(int count, const std::function<void(int index)> &work)
{
    std::mutex lock;
    std::condition_variable gate;
    int waiting = 0;
    bool open = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> hold(lock);
                waiting++;
                // Workers and the caller wait on the same condition variable, so waking just one
                // could wake another worker instead of the caller.
                gate.notify_all();
                gate.wait(hold, [&] { return open; });
            }
            work(i);
        });
    {
        std::unique_lock<std::mutex> hold(lock);
        gate.wait(hold, [&] { return waiting == count; });
        open = true;
    }
    gate.notify_all();
    // The threads use this function's locals by reference, so they must end before it returns.
    for (std::thread &thread : threads)
        thread.join();
}
