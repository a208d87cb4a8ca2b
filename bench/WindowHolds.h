#pragma once

#include <time.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// CPU time of the calling thread: on a loaded machine the window's thread also
// waits for a core, and only this part of a hold is the window's own work.
inline qint64 ThreadCpuNow() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Clicks send and runs the window's events until running() turns false, with a timer
// that ticks every millisecond while the window's thread is free: every gap between two
// ticks, the click's own time first, is a hold, told to take(wall ns, thread CPU ns).
// Returns the wall time from the click to the end, in nanoseconds.
template <class TRunning, class TTake>
qint64 ClickAndTimeHolds(QAbstractButton& send, TRunning running, TTake take) {
  QEventLoop loop;
  QElapsedTimer clock;
  qint64 lastTick = 0;
  qint64 lastCpu = ThreadCpuNow();
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const qint64 cpu = ThreadCpuNow();
    take(now - lastTick, cpu - lastCpu);
    lastTick = now;
    lastCpu = cpu;
    if (!running()) loop.quit();
  });
  clock.start();
  ticker.start();
  send.click();
  take(clock.nsecsElapsed(), ThreadCpuNow() - lastCpu);
  lastTick = clock.nsecsElapsed();
  lastCpu = ThreadCpuNow();
  loop.exec();
  ticker.stop();
  return clock.nsecsElapsed();
}
