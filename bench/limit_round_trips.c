/* The Wayland window sources' limit: one bare round trip of the protocol each source speaks,
 * on a fresh connection, with nothing done with the answer. Prints the round trip's time
 * ("round_trip_ms T") and how many bytes the answer held where it has a body ("bytes N").
 *
 *   limit_round_trips wayland       wl_display_roundtrip after the registry is asked for
 *   limit_round_trips sway-version  sway's IPC: GET_VERSION, its reply read to the end
 *   limit_round_trips sway-tree     sway's IPC: GET_TREE, its reply read and thrown away
 *   limit_round_trips dbus-ping     org.freedesktop.DBus.Peer.Ping to org.gnome.Shell
 *   limit_round_trips dbus-property the shell's ShellVersion property, read
 */
#include <dbus/dbus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

static double NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static int WaylandRoundTrip(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "limit_round_trips: no Wayland compositor\n");
    return 1;
  }
  /* The registry, as every client asks for it first: the round trip then carries its news. */
  struct wl_registry* registry = wl_display_get_registry(display);
  const double start = NowMs();
  const int done = wl_display_roundtrip(display);
  const double end = NowMs();
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (done < 0) {
    return 1;
  }
  printf("round_trip_ms %.3f\n", end - start);
  return 0;
}

static int ReadAll(int fd, char* into, size_t wanted) {
  size_t got = 0;
  while (got < wanted) {
    const ssize_t count = recv(fd, into + got, wanted - got, 0);
    if (count <= 0) {
      return 0;
    }
    got += (size_t)count;
  }
  return 1;
}

/* i3's IPC, which sway speaks: "i3-ipc", the payload's length and the type, both 32-bit in the
 * machine's byte order, then the payload. */
static int SwayRoundTrip(uint32_t type) {
  const char* path = getenv("SWAYSOCK");
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  if (path == NULL || strlen(path) >= sizeof address.sun_path) {
    fprintf(stderr, "limit_round_trips: no SWAYSOCK\n");
    return 1;
  }
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, strlen(path));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) {
    fprintf(stderr, "limit_round_trips: cannot connect to %s\n", path);
    return 1;
  }
  char message[14];
  const uint32_t header[2] = {0, type};
  memcpy(message, "i3-ipc", 6);
  memcpy(message + 6, header, sizeof header);
  char reply_head[14];
  uint32_t reply_header[2] = {0, 0};
  const double start = NowMs();
  int ok = send(fd, message, sizeof message, MSG_NOSIGNAL) == (ssize_t)sizeof message &&
           ReadAll(fd, reply_head, sizeof reply_head);
  char* body = NULL;
  if (ok) {
    memcpy(reply_header, reply_head + 6, sizeof reply_header);
    body = malloc(reply_header[0] + 1u);
    ok = body != NULL && ReadAll(fd, body, reply_header[0]);
  }
  const double end = NowMs();
  free(body);
  close(fd);
  if (!ok) {
    return 1;
  }
  printf("round_trip_ms %.3f\nbytes %u\n", end - start, reply_header[0]);
  return 0;
}

static int DbusRoundTrip(const char* interface, const char* method, const char* property) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (bus == NULL) {
    fprintf(stderr, "limit_round_trips: no session bus\n");
    dbus_error_free(&error);
    return 1;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  DBusMessage* call =
      dbus_message_new_method_call("org.gnome.Shell", "/org/gnome/Shell", interface, method);
  const char* shell = "org.gnome.Shell";
  if (property != NULL) {
    dbus_message_append_args(call, DBUS_TYPE_STRING, &shell, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
  }
  const double start = NowMs();
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 10000, &error);
  const double end = NowMs();
  dbus_message_unref(call);
  const int ok = reply != NULL;
  if (reply != NULL) {
    dbus_message_unref(reply);
  } else {
    fprintf(stderr, "limit_round_trips: %s\n", error.message != NULL ? error.message : "no reply");
  }
  dbus_error_free(&error);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  if (!ok) {
    return 1;
  }
  printf("round_trip_ms %.3f\n", end - start);
  return 0;
}

int main(int argc, char* argv[]) {
  const char* mode = argc == 2 ? argv[1] : "";
  if (strcmp(mode, "wayland") == 0) {
    return WaylandRoundTrip();
  }
  if (strcmp(mode, "sway-version") == 0) {
    return SwayRoundTrip(7);
  }
  if (strcmp(mode, "sway-tree") == 0) {
    return SwayRoundTrip(4);
  }
  if (strcmp(mode, "dbus-ping") == 0) {
    return DbusRoundTrip("org.freedesktop.DBus.Peer", "Ping", NULL);
  }
  if (strcmp(mode, "dbus-property") == 0) {
    return DbusRoundTrip("org.freedesktop.DBus.Properties", "Get", "ShellVersion");
  }
  fprintf(stderr,
          "usage: limit_round_trips wayland | sway-version | sway-tree | dbus-ping | "
          "dbus-property\n");
  return 2;
}
