// What the program does when Qt's platform plugin cannot start (no compositor behind
// -platform wayland, a plugin that is not installed): one line on standard error and exit
// status 1, as when there is no X display, instead of Qt's lines and an abort.
#pragma once

#include <QtGlobal>
#include <string>

// Held for the construction of the application object, while Qt starts its platform. Qt's
// messages meanwhile are held back: they are passed on, in order, once the platform has
// started, and replaced by the one line if it cannot.
class PlatformStartWatch {
 public:
  // platform: the plugin's name as the user chose it, for the line.
  explicit PlatformStartWatch(std::string platform);
  PlatformStartWatch(const PlatformStartWatch&) = delete;
  PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;
  ~PlatformStartWatch();
};
