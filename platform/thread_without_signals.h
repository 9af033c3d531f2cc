// A thread started with every signal blocked, so that not even its first
// instant takes one meant for the thread that handles them (a stop signal
// must reach the thread whose waits it ends).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace tabulon {

template <class Work>
std::thread threadWithoutSignals(Work&& work) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    std::thread thread(std::forward<Work>(work));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
}

}  // namespace tabulon
