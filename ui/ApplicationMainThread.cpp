/*
 * Passes each call on to the application object unchanged; Post owns its work and moves it into
 * the queue call, while Send hands on a reference to the caller's.
 */
#include "ui/ApplicationMainThread.h"

#include <utility>

#include "ui/Application.h"

ApplicationMainThread::ApplicationMainThread() : ApplicationMainThread(Application()) {}

ApplicationMainThread::ApplicationMainThread(TApplication& application)
    : FApplication(application) {}

void ApplicationMainThread::Post(TWork work) { FApplication.Post(std::move(work)); }

void ApplicationMainThread::Send(const TWork& work) { FApplication.Send(work); }

void ApplicationMainThread::ProcessMessages() { FApplication.ProcessMessages(); }

void ApplicationMainThread::WaitMessage() { FApplication.WaitMessage(); }
