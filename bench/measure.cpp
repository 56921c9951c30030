#include "bench/measure.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>

namespace bench {
namespace {

std::int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Watches every event of the application for the first exposure of a top-level window; the
// filter sees events before their receivers do, so the report is not delayed by painting.
class FirstExposureWatch final : public QObject {
 public:
  explicit FirstExposureWatch(std::function<void()> then) : then_(std::move(then)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && then_) {
      const auto* window = qobject_cast<QWindow*>(watched);
      if (window != nullptr && window->isTopLevel() && window->isExposed()) {
        std::function<void()> then = std::exchange(then_, nullptr);
        then();
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> then_;
};

}  // namespace

void UseX11UnlessChosen() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
  }
}

std::int64_t RealtimeMicroseconds() { return Nanoseconds(CLOCK_REALTIME) / 1000; }

std::int64_t SteadyNanoseconds() { return Nanoseconds(CLOCK_MONOTONIC); }

std::int64_t ProcessCpuNanoseconds() { return Nanoseconds(CLOCK_PROCESS_CPUTIME_ID); }

std::int64_t ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::int64_t kilobytes = -1;
      status >> kilobytes;
      return kilobytes;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

void Report(std::string_view key, std::int64_t value) {
  std::printf("%.*s %lld\n", static_cast<int>(key.size()), key.data(),
              static_cast<long long>(value));
}

void Report(std::string_view key, double value) {
  std::printf("%.*s %.6f\n", static_cast<int>(key.size()), key.data(), value);
}

void WhenFirstShown(std::function<void()> then) {
  QCoreApplication* application = QCoreApplication::instance();
  auto* watch = new FirstExposureWatch(std::move(then));
  watch->setParent(application);
  application->installEventFilter(watch);
}

void EndRun() {
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace bench
