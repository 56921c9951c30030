// A libdbus error, initialised on construction and freed with its holder.
#pragma once

#include <dbus/dbus.h>

namespace os_linux {

class DBusErrorHolder {
 public:
  DBusErrorHolder() { dbus_error_init(&error_); }
  DBusErrorHolder(const DBusErrorHolder&) = delete;
  DBusErrorHolder& operator=(const DBusErrorHolder&) = delete;
  ~DBusErrorHolder() { dbus_error_free(&error_); }
  DBusError* get() { return &error_; }
  const DBusError* get() const { return &error_; }
  bool is_set() const { return dbus_error_is_set(&error_) != 0; }
  bool has_name(const char* name) const { return dbus_error_has_name(&error_, name) != 0; }

 private:
  DBusError error_{};
};

}  // namespace os_linux
