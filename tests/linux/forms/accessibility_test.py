#!/usr/bin/python3
"""The Linux program as a screen reader and a keyboard-only user meet it.

Runs the real program inside the caller's private X session and session bus (with the AT-SPI
bus the session bus starts on demand), reads its accessible tree and events through AT-SPI,
and drives it with keys sent through the X server. Every window it terminates is one of its
own test windows, checked by its unique title and window ID in the confirmation first.

Usage: accessibility_test.py QUORVEL TEST_WINDOW
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib
from Xlib import X, XK
from Xlib import display as xdisplay
from Xlib.ext import xtest

PATIENCE_SECONDS = 30
FAILURES = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        FAILURES.append(what)
    return condition


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(condition):
    """Polls the condition, with AT-SPI's events delivered meanwhile; its last value."""
    deadline = time.monotonic() + PATIENCE_SECONDS
    while True:
        pump()
        try:
            value = condition()
        except Exception:  # an object went away while it was read: read again
            value = None
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def wait_for_briefly(condition, seconds=0.5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pump()
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def descendants(node, depth=0):
    for child in children(node):
        if child is None:
            continue
        yield child
        if role_name(child) != "list" and depth < 6:
            yield from descendants(child, depth + 1)


def has_state(node, state):
    return node.getState().contains(state)


def action_names(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def do_action(node, name):
    action = node.queryAction()
    action.doAction(action_names(node).index(name))


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def labelled_by(node):
    labels = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [relation.getTarget(i) for i in range(relation.getNTargets())]
    return labels


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True)


KEYBOARD = None


def press_as_a_keyboard(combination):
    """Presses keys such as "shift+F10" as a keyboard does: each key by its own keycode, in order,
    and lets them go in reverse, with no other key. xdotool adds the modifiers of the first entry
    that its keymap's key type lists for the key's level, and xkeyboard-config 2.48 lists Alt first
    for the function keys' base level: "xdotool key shift+F10" reaches programs as Shift+Alt+F10
    there, which no keyboard sends for Shift+F10."""
    global KEYBOARD
    if KEYBOARD is None:
        KEYBOARD = xdisplay.Display()
    names = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L"}
    keycodes = []
    for name in combination.split("+"):
        keysym = XK.string_to_keysym(names.get(name.lower(), name))
        keycode = KEYBOARD.keysym_to_keycode(keysym)
        if keycode == 0:
            raise RuntimeError("no key of the keymap gives %r" % name)
        keycodes.append(keycode)
    for keycode in keycodes:
        xtest.fake_input(KEYBOARD, X.KeyPress, keycode)
    for keycode in reversed(keycodes):
        xtest.fake_input(KEYBOARD, X.KeyRelease, keycode)
    KEYBOARD.sync()


def active_window_name():
    return subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True,
                          text=True).stdout.strip()


def activate_form():
    """The keys go to the form: a window that has just appeared may take the focus after it."""
    def activated():
        xdotool("search", "--sync", "--name", "^Quorvel$", "windowactivate")
        time.sleep(0.1)  # a poll interval; the condition is what is waited for
        return active_window_name() == "Quorvel"
    check(wait_for(activated), "the form is the active window")


class TestWindow:
    """A window of this test's own, in a child process of its own."""

    def __init__(self, program, title):
        self.title = title
        self.process = subprocess.Popen([program, title], stdout=subprocess.PIPE, text=True)
        self.window = int(self.process.stdout.readline())

    def ended_by_sigkill(self):
        try:
            return self.process.wait(PATIENCE_SECONDS) == -9
        except subprocess.TimeoutExpired:
            return False

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def find_application(name):
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == name:
            return application
    return None


def the_form(application):
    frames = [c for c in children(application) if role_name(c) == "frame" and c.name == "Quorvel"]
    return frames[0] if frames else None


# Qt keeps popup menus out of the application's children: a reader meets a menu through the
# focus of its items, and so does this test.
FOCUSED_MENU_ITEMS = []


def on_focus(event):
    try:
        if event.detail1 == 1 and role_name(event.source) == "menu item":
            FOCUSED_MENU_ITEMS.append(event.source)
    except Exception:
        pass


def shown_menu_item():
    """The menu item that has the focus in a menu that is shown, or None."""
    if not FOCUSED_MENU_ITEMS:
        return None
    item = FOCUSED_MENU_ITEMS[-1]
    menu = item.parent
    if has_state(menu, pyatspi.STATE_SHOWING) and has_state(item, pyatspi.STATE_FOCUSED):
        return item
    return None


def no_menu_shown():
    return not FOCUSED_MENU_ITEMS or not has_state(FOCUSED_MENU_ITEMS[-1].parent,
                                                     pyatspi.STATE_SHOWING)


def shown_message_box(application):
    for child in children(application):
        if child is not None and role_name(child) in ("alert", "dialog") and has_state(
                child, pyatspi.STATE_SHOWING):
            return child
    return None


def message_text(box):
    return " ".join(d.name for d in descendants(box) if role_name(d) == "label")


def role_name(accessible):
    """The role's name as AT-SPI has long given it: Debian 13's AT-SPI names the push button role
    "button", the same role by its enumeration."""
    if accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON:
        return "push button"
    return accessible.getRoleName()


def control(form, name, role):
    for child in descendants(form):
        if child.name == name and role_name(child) == role:
            return child
    return None


def check_tree(form):
    check(role_name(form) == "frame" and form.name == "Quorvel",
          "the main window is a frame named by its title")
    expected = {
        "Tasks": "list",
        "Exe Mode": "push button",
        "Reboot": "push button",
        "Close": "push button",
        "Refresh": "push button",
        "hWnd": "text",
        "Window:": "text",
    }
    focusable = [c for c in descendants(form) if has_state(c, pyatspi.STATE_FOCUSABLE)
                 and role_name(c) != "list item"]
    check(len(focusable) == len(expected), "the focusable controls are the %d expected ones, found %s"
          % (len(expected), [(role_name(c), c.name) for c in focusable]))
    for child in focusable:
        check(child.name != "", "focusable %s has a name" % role_name(child))
        check(expected.get(child.name) == role_name(child),
              "%r has the role %s, found %s" % (child.name, expected.get(child.name),
                                                role_name(child)))
    for name in ("hWnd", "Window:"):
        box = control(form, name, "text")
        if not check(box is not None, "a detail box is named %r" % name):
            continue
        labels = labelled_by(box)
        check([label.name for label in labels] == [name] and role_name(labels[0]) == "label",
              "the %r box is labelled by its label" % name)
        check(box.description != "" and box.description != text_of(box),
              "the %r box's description says what it is: %r" % (name, box.description))

    # Qt 6.8 and later give a button with a menu the role that says so.
    picture = control(form, "Task actions", "push button") or control(
        form, "Task actions", "push button menu")
    if check(picture is not None, "the picture is a push button named 'Task actions', found %s"
             % [role_name(c) for c in descendants(form) if c.name == "Task actions"]):
        check(not has_state(picture, pyatspi.STATE_FOCUSABLE), "the picture takes no focus")
        check(has_state(picture, pyatspi.STATE_EXPANDABLE), "the picture shows it opens something")
        check("Press" in action_names(picture), "the picture has a press action")
    status = [c for c in descendants(form) if role_name(c) == "status bar"]
    check(len(status) == 1, "the status label is a status bar")
    return picture


def check_press_opens_menu(picture):
    del FOCUSED_MENU_ITEMS[:]
    do_action(picture, "Press")

    # A menu opened by a press, as by a click, starts with no item chosen: Down chooses one once
    # the menu is up (until then it only moves the list's selection).
    def chosen_by_down():
        xdotool("key", "Down")
        return wait_for_briefly(shown_menu_item)
    item = wait_for(chosen_by_down)
    if check(item is not None, "pressing the picture opens the menu"):
        check([c.name for c in children(item.parent) if c.name] == ["Terminate", "Activate", "Cancel"],
              "the menu is the task menu")
        xdotool("key", "Escape")
        check(wait_for(no_menu_shown), "Esc closes the menu")


def entry_index(tasks, title):
    tasks.clearCache()  # the list's entries come and go with each load
    for index, entry in enumerate(children(tasks)):
        if entry.name == title:
            return index
    return None


def select_entry_and_focus_list(form, title):
    tasks = control(form, "Tasks", "list")
    wait_for(lambda: entry_index(tasks, title) is not None)
    index = entry_index(tasks, title)
    if not check(index is not None, "the test window %r is listed" % title):
        return None
    # As a keyboard user selects it: the list takes the focus, Home goes to the first entry and
    # Down from there.
    tasks.queryComponent().grabFocus()
    check(wait_for(lambda: has_state(tasks, pyatspi.STATE_FOCUSED)), "the list has the focus")
    xdotool("key", "Home", *(["Down"] * index))

    def selected():
        tasks.clearCache()
        return entry_index(tasks, title) == index and has_state(tasks.getChildAtIndex(index),
                                                                pyatspi.STATE_SELECTED)
    check(wait_for(selected), "the test window's entry is selected")
    return tasks.getChildAtIndex(index)


def terminate_by_keys(application, form, victim, way, status_names):
    try:
        activate_form()
        del FOCUSED_MENU_ITEMS[:]
        entry = select_entry_and_focus_list(form, victim.title)
        if entry is None:
            return
        if way == "Delete":
            press_as_a_keyboard("Delete")
        else:
            press_as_a_keyboard(way)
            first = wait_for(shown_menu_item)
            if not check(first is not None, "%s opens the menu with an item ready" % way):
                return
            check(first.name == "Terminate", "%s: Terminate is ready for the arrow keys" % way)
            item_box, menu_box = extents(entry), extents(first.parent)
            check(abs(menu_box.y - (item_box.y + item_box.height)) <= item_box.height and
                  abs(menu_box.x - item_box.x) <= item_box.height,
                  "%s opens it at the selected entry (entry %s, menu at %d,%d)" %
                  (way, (item_box.x, item_box.y, item_box.height), menu_box.x, menu_box.y))
            xdotool("key", "t")
        box = wait_for(lambda: shown_message_box(application))
        if not check(box is not None, "%s asks before terminating" % way):
            return
        prompt = message_text(box)
        own = victim.title in prompt and ("hWnd:%d" % victim.window) in prompt
        if not check(own, "%s: the confirmation names the test's own window: %r" % (way, prompt)):
            xdotool("key", "Escape")
            return
        check(wait_for(lambda: "Initializing Kill..." in status_names),
              "%s: the status stage was announced" % way)
        xdotool("key", "Return")
        check(victim.ended_by_sigkill(), "%s then OK ends the window's owner" % way)
        wait_for(lambda: shown_message_box(application) is None)
    finally:
        victim.end()


def activate_by_pressing_menu_item(form, window):
    """A reader's user chooses Activate by pressing the menu item through its action, not a key."""
    try:
        activate_form()
        del FOCUSED_MENU_ITEMS[:]
        if select_entry_and_focus_list(form, window.title) is None:
            return
        press_as_a_keyboard("shift+F10")
        first = wait_for(shown_menu_item)
        if not check(first is not None, "shift+F10 opens the menu before Activate is pressed"):
            return
        items = [c for c in children(first.parent) if c.name == "Activate"]
        if not check(len(items) == 1, "the menu has one Activate item"):
            xdotool("key", "Escape")
            return
        names = action_names(items[0])
        if not check("Press" in names, "the Activate item can be pressed, its actions: %s" % names):
            xdotool("key", "Escape")
            return
        do_action(items[0], "Press")
        check(wait_for(no_menu_shown), "pressing Activate closes the menu")
        active = wait_for(lambda: active_window_name() == window.title and window.title)
        check(active == window.title, "pressing Activate activates the chosen window; active: %r"
              % active_window_name())
    finally:
        window.end()


def main():
    quorvel, test_window = sys.argv[1:3]
    status_names = []

    def on_name_change(event):
        try:
            if role_name(event.source) == "status bar":
                status_names.append(event.source.name)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_name_change,
                                           "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    # The test's windows are there before the program starts, so that none of them takes the
    # focus from it later.
    ways = ("shift+F10", "Menu", "Delete")
    victims = [TestWindow(test_window, "quorvel-a11y-%d-%s" % (os.getpid(), way)) for way in ways]
    activated = TestWindow(test_window, "quorvel-a11y-%d-activated" % os.getpid())
    program = subprocess.Popen([quorvel])
    try:
        application = wait_for(lambda: find_application("quorvel"))
        form = application and wait_for(lambda: the_form(application))
        if not check(form is not None, "the program is on the AT-SPI bus"):
            return 1
        activate_form()
        picture = check_tree(form)
        if picture is not None:
            check_press_opens_menu(picture)
        for way, victim in zip(ways, victims):
            terminate_by_keys(application, form, victim, way, status_names)
        activate_by_pressing_menu_item(form, activated)
    finally:
        program.kill()
        program.wait()
        for victim in victims + [activated]:
            victim.end()
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
