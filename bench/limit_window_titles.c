/* The window list's limit: the least work that finds the same titled windows as the program.
 * It takes the stacking order and each frame's client window as the program does (the root's
 * children, the window manager's client list, each client's parents up to a top-level window),
 * then sends every title request (_NET_WM_NAME and WM_NAME, up to 4 KiB each) before it reads
 * any reply. Each step's requests go out together. Prints how many titled windows it found
 * and the time from its first request to its last reply ("titled N", "walk_ms T").
 *
 *   limit_window_titles
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>

enum { kMaxFrameDepth = 3, kTitleUnits = 1024 };

static xcb_atom_t Intern(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, NULL);
  xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return atom;
}

static xcb_intern_atom_cookie_t AskAtom(xcb_connection_t* c, const char* name) {
  return xcb_intern_atom(c, 0, (uint16_t)strlen(name), name);
}

/* The top-level windows sorted by ID, with their place in the stacking order. */
typedef struct {
  xcb_window_t window;
  int place;
} Top;

static int CompareTops(const void* a, const void* b) {
  xcb_window_t x = ((const Top*)a)->window;
  xcb_window_t y = ((const Top*)b)->window;
  return (x > y) - (x < y);
}

/* The place of a top-level window plus one; 0 for any other window. */
static int IsTopLevel(const Top* sorted, int count, xcb_window_t window) {
  Top key = {window, 0};
  const Top* found = bsearch(&key, sorted, (size_t)count, sizeof key, CompareTops);
  return found ? found->place + 1 : 0;
}

/* stand_in[i]: the client standing for top-level window i, or the window itself. */
static void FindClients(xcb_connection_t* c, const xcb_window_t* tops, int top_count,
                        const xcb_window_t* clients, int client_count, xcb_window_t* stand_in) {
  Top* sorted = malloc(sizeof *sorted * (size_t)(top_count + 1));
  for (int i = 0; i < top_count; ++i) {
    sorted[i].window = tops[i];
    sorted[i].place = i;
  }
  qsort(sorted, (size_t)top_count, sizeof *sorted, CompareTops);
  xcb_window_t* reached = malloc(sizeof *reached * (size_t)client_count);
  xcb_query_tree_cookie_t* asked = malloc(sizeof *asked * (size_t)client_count);
  char* looking = malloc((size_t)client_count);
  memcpy(reached, clients, sizeof *reached * (size_t)client_count);
  memset(looking, 1, (size_t)client_count);
  for (int depth = 0; depth <= kMaxFrameDepth; ++depth) {
    for (int i = 0; i < client_count; ++i) {
      if (!looking[i]) {
        continue;
      }
      int top = IsTopLevel(sorted, top_count, reached[i]);
      if (top) {
        stand_in[top - 1] = clients[i];
        looking[i] = 0;
      } else if (depth < kMaxFrameDepth) {
        asked[i] = xcb_query_tree(c, reached[i]);
      } else {
        looking[i] = 0;
      }
    }
    for (int i = 0; i < client_count; ++i) {
      if (looking[i]) {
        xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, asked[i], NULL);
        looking[i] = reply != NULL && reply->parent != XCB_WINDOW_NONE;
        if (reply) {
          reached[i] = reply->parent;
        }
        free(reply);
      }
    }
  }
  free(sorted);
  free(reached);
  free(asked);
  free(looking);
}

static int HasText(xcb_get_property_reply_t* reply) {
  return reply != NULL && reply->format == 8 && xcb_get_property_value_length(reply) > 0;
}

int main(void) {
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "limit_window_titles: cannot open the X display\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  struct timespec start;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  xcb_intern_atom_cookie_t list_atom = AskAtom(c, "_NET_CLIENT_LIST");
  xcb_intern_atom_cookie_t name_atom = AskAtom(c, "_NET_WM_NAME");
  xcb_intern_atom_cookie_t utf8_atom = AskAtom(c, "UTF8_STRING");
  xcb_query_tree_cookie_t tree = xcb_query_tree(c, root);
  xcb_atom_t client_list = Intern(c, list_atom);
  xcb_atom_t net_wm_name = Intern(c, name_atom);
  xcb_atom_t utf8_string = Intern(c, utf8_atom);
  xcb_get_property_cookie_t list =
      xcb_get_property(c, 0, root, client_list, XCB_ATOM_WINDOW, 0, 1u << 24);

  xcb_query_tree_reply_t* tree_reply = xcb_query_tree_reply(c, tree, NULL);
  xcb_get_property_reply_t* list_reply = xcb_get_property_reply(c, list, NULL);
  if (tree_reply == NULL) {
    return 1;
  }
  int top_count = xcb_query_tree_children_length(tree_reply);
  const xcb_window_t* tops = xcb_query_tree_children(tree_reply);
  xcb_window_t* order = malloc(sizeof *order * (size_t)(top_count + 1));
  memcpy(order, tops, sizeof *order * (size_t)top_count);
  if (list_reply && list_reply->format == 32) {
    FindClients(c, tops, top_count, xcb_get_property_value(list_reply), (int)list_reply->value_len,
                order);
  }

  xcb_get_property_cookie_t* names = malloc(sizeof *names * (size_t)(2 * top_count + 1));
  for (int i = top_count - 1; i >= 0; --i) {
    names[2 * i] =
        xcb_get_property(c, 0, order[i], net_wm_name, XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleUnits);
    names[2 * i + 1] = xcb_get_property(c, 0, order[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY,
                                        0, kTitleUnits);
  }
  int titled = 0;
  for (int i = top_count - 1; i >= 0; --i) {
    xcb_get_property_reply_t* net = xcb_get_property_reply(c, names[2 * i], NULL);
    xcb_get_property_reply_t* legacy = xcb_get_property_reply(c, names[2 * i + 1], NULL);
    if ((net && net->type == utf8_string && HasText(net)) || HasText(legacy)) {
      ++titled;
    }
    free(net);
    free(legacy);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("titled %d\nwalk_ms %.3f\n", titled,
         (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6);
  free(names);
  free(order);
  free(list_reply);
  free(tree_reply);
  xcb_disconnect(c);
  return 0;
}
