#pragma once

#include "jobs/MainThread.h"

class TApplication;

// The application object's queue as the job layer reaches the main thread:
// the program installs one of these with SetMainThread at start. Forwards
// every call to the application object, which it does not own and which
// must outlive it. Thread-safety as IMainThread.
class ApplicationMainThread : public IMainThread {
 public:
  // Over the application object of the process.
  ApplicationMainThread();
  explicit ApplicationMainThread(TApplication& application);

  void Post(TWork work) override;
  void Send(const TWork& work) override;
  void ProcessMessages() override;
  // Returns when there is something to do, or after the application's idle
  // interval, so callers wait in a loop.
  void WaitMessage() override;

 private:
  TApplication& FApplication;
};
