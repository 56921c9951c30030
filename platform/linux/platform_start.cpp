#include "platform/linux/platform_start.h"

#include <unistd.h>
#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/linux/command_line.h"
#include "platform/linux/x_server_loss.h"

namespace {

struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};

QtMessageHandler passed_to = nullptr;
std::string chosen_platform;
std::vector<HeldMessage> held;

// A reason Qt gives is cut after this many characters: the line stays readable.
constexpr std::size_t kReasonCharacters = 160;

// The first line of what Qt said first: where a plugin fails, the reason comes before the
// fatal message that only says the start failed.
std::string Reason(const QString& fatal) {
  const QString first = held.empty() ? fatal : held.front().text;
  return command_line::Shown(first.section(QLatin1Char('\n'), 0, 0).trimmed().toStdString(),
                             kReasonCharacters);
}

[[noreturn]] void SayThePlatformCannotStartAndEnd(const QString& fatal) {
  EndIfTheXServerWentAway();
  std::fprintf(stderr, "quorvel: the Qt platform \"%s\" cannot start (%s); Quorvel ends\n",
               command_line::Shown(chosen_platform).c_str(), Reason(fatal).c_str());
  std::fflush(stderr);
  // Qt's state is half made: nothing of it is torn down.
  ::_exit(EXIT_FAILURE);
}

void OnMessageWhileStarting(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
  if (type == QtFatalMsg) {
    SayThePlatformCannotStartAndEnd(message);
  }
  held.push_back({type, QByteArray(context.category != nullptr ? context.category : ""), message});
}

}  // namespace

PlatformStartWatch::PlatformStartWatch(std::string platform) {
  chosen_platform = std::move(platform);
  passed_to = qInstallMessageHandler(&OnMessageWhileStarting);
}

PlatformStartWatch::~PlatformStartWatch() {
  qInstallMessageHandler(passed_to);
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    if (passed_to != nullptr) {
      passed_to(message.type, context, message.text);
    } else {
      qt_message_output(message.type, context, message.text);
    }
  }
  held.clear();
}
