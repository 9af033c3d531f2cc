#include "tools/print/stop_signal.h"

#include <signal.h>

#include <csignal>

#include "platform/replace_file.h"
#include "tools/print/print_job.h"

namespace tabulon::print {

volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t commandGroup = 0;

namespace {

// A second stop signal ends the program by that signal, its temporary file
// removed and a record's command ended first.
void onStopSignal(int sig) {
  const pid_t group = commandGroup;
  if (stopSignal) {
    if (group > 0) ::kill(-group, SIGKILL);
    removeTemporaryFiles();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  stopSignal = 1;
  if (group > 0) ::kill(-group, SIGTERM);
}

}  // namespace

void stopOnSignal() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // Writes are not restarted, so that a stop ends a write that waits; a
  // second signal ends the program at once, its temporary file removed.
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    ::sigaction(sig, &action, nullptr);
  // A file-size limit is a write failing with EFBIG, reported as such.
  ::signal(SIGXFSZ, SIG_IGN);
  // A stop while the data set's lock is waited for ends the wait at once.
  stopLockWaitsOn(&stopSignal);
}

}  // namespace tabulon::print
