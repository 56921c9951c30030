// Quorvel's window list on GNOME Shell: the shell's windows, their owners and activation, on
// the session bus, for the installed quorvel program and no other.
//
// Mutter offers ordinary programs no window-list protocol, and the shell's own Introspect
// interface is closed to them; this extension is how the program sees native Wayland
// windows. It answers at the shell's own bus name (org.gnome.Shell), so that no other program
// can stand in for it by taking a name first.
//
// The head of this file (imports) and its tail (the extension's entry point) differ between
// GNOME Shell 43-44 and 45+; the build joins them to this body.

const OBJECT_PATH = '/io/github/quorvel/Windows';
const INTERFACE_NAME = 'io.github.quorvel.Windows1';
const ACCESS_DENIED = `${INTERFACE_NAME}.Error.AccessDenied`;
// Written at install time, as the desktop entry's Exec= is: the one program answered.
const INSTALLED_PROGRAM = '@QUORVEL_INSTALLED_PROGRAM@';

// ListWindows: every window the shell manages, top of the stacking order first, each as
//   (id, title, pid, client): id is the window's stable sequence number, its own while the
//   shell runs and never given to another; pid is 0 where the shell does not know it; client
//   is 'wayland' or 'x11'.
// Activate: brings the window with that id to the front, on its workspace; false where no
//   window has it.
const INTERFACE_XML = `
<node>
  <interface name="${INTERFACE_NAME}">
    <method name="ListWindows">
      <arg type="a(usus)" direction="out" name="windows"/>
    </method>
    <method name="Activate">
      <arg type="u" direction="in" name="id"/>
      <arg type="b" direction="out" name="activated"/>
    </method>
  </interface>
</node>`;

function managedWindows() {
    // The window actors come bottom of the stack first.
    return global.get_window_actors()
        .map(actor => actor.get_meta_window())
        .filter(window => window !== null && !window.is_override_redirect())
        .reverse();
}

function describeWindow(window) {
    const client = window.get_client_type() === Meta.WindowClientType.WAYLAND
        ? 'wayland' : 'x11';
    return [window.get_stable_sequence(), window.get_title() ?? '', Math.max(window.get_pid(), 0), client];
}

function callerProcessId(sender) {
    return new Promise((resolve, reject) => {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
            new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                try {
                    resolve(connection.call_finish(result).deepUnpack()[0]);
                } catch (error) {
                    reject(error);
                }
            });
    });
}

// The device and inode of the file at a path, its link followed (the file a /proc/PID/exe link
// stands for, even once it has no name), and how many names it has.
function fileIdentity(path) {
    const info = Gio.File.new_for_path(path).query_info('unix::device,unix::inode,unix::nlink',
        Gio.FileQueryInfoFlags.NONE, null);
    return {
        device: info.get_attribute_uint32('unix::device'),
        inode: info.get_attribute_uint64('unix::inode'),
        links: info.get_attribute_uint32('unix::nlink'),
    };
}

function sameFile(one, other) {
    return one.device === other.device && one.inode === other.inode;
}

// Why the caller is not answered, or null where it is the installed program. The bus vouches
// for the process behind the connection, the kernel for the file it runs:
// - it must see the files the shell sees: in another mount namespace any file may be mounted at
//   the installed path, and the path its exe link reads proves nothing;
// - the file it runs must be the installed file itself, by device and inode, not a file that
//   only bears its name;
// - or the file it was started from must have been the installed one and replaced since, as a
//   package upgrade does by renaming the new file over the old: the kernel then reads its exe as
//   the installed path with " (deleted)" and the old file has no name left. Only who may write
//   the installed program's folder can bring that about, and that one could replace the
//   program anyway.
function refusalOf(pid) {
    const processFolder = `/proc/${pid}`;
    if (GLib.file_read_link(`${processFolder}/ns/mnt`) !== GLib.file_read_link('/proc/self/ns/mnt'))
        return 'runs in another mount namespace than GNOME Shell';
    const exe = GLib.file_read_link(`${processFolder}/exe`);
    const running = fileIdentity(`${processFolder}/exe`);
    if (exe === INSTALLED_PROGRAM && sameFile(running, fileIdentity(INSTALLED_PROGRAM)))
        return null;
    if (exe === `${INSTALLED_PROGRAM} (deleted)` && running.links === 0)
        return null;
    return 'is not that program';
}

async function callerRefusal(invocation) {
    try {
        return refusalOf(await callerProcessId(invocation.get_sender()));
    } catch (error) {
        return 'cannot be told';
    }
}

// Activates the window with a timestamp taken now from the X server, which no earlier input
// can make look stale.
function activateNow(window) {
    Main.activateWindow(window, global.display.get_current_time_roundtrip());
}

// While the Activities overview shows, it holds a grab of the keyboard and pointer, and mutter
// gives a window first shown under that grab its focus only once the grab ends (GNOME Shell
// opens the overview at login, so a program started with the session is such a window). A
// window activated under the overview is thus focused only until the overview, closing,
// drops its grab, and the window shown last takes the focus. So the overview is closed first,
// and the window activated after the grab has ended: the overview says it has hidden just
// before it drops the grab, in the same turn of the main loop, so the activation waits for the
// next one. A window that has gone meanwhile is left alone, and an overview opened again
// before it closed leaves the request be: the user has gone on to something else.
//
// While the session starts, the shell is still opening the overview, and closing it then cuts
// its opening short: GNOME Shell 48 leaves it open for good, with no end to wait for. So the
// request waits until the shell has started.
function activateOutsideOverview(window) {
    const layout = Main.layoutManager;
    if (layout._startingUp) {
        const startedId = layout.connect('startup-complete', () => {
            layout.disconnect(startedId);
            if (managedWindows().includes(window))
                activateOutsideOverview(window);
        });
        return;
    }
    const overview = Main.overview;
    if (!overview.visible) {
        activateNow(window);
        return;
    }
    const handlers = [];
    const forget = () => handlers.forEach(handler => overview.disconnect(handler));
    handlers.push(overview.connect('hidden', () => {
        forget();
        GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            if (managedWindows().includes(window))
                activateNow(window);
            return GLib.SOURCE_REMOVE;
        });
    }));
    handlers.push(overview.connect('showing', forget));
    overview.hide();
}

class WindowsService {
    constructor() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
    }

    destroy() {
        this._exported.unexport();
        this._exported = null;
    }

    async _answerInstalledProgram(invocation, answer) {
        const refusal = await callerRefusal(invocation);
        if (refusal !== null) {
            invocation.return_dbus_error(ACCESS_DENIED,
                `Quorvel's window list answers only ${INSTALLED_PROGRAM}; the caller ${refusal}`);
            return;
        }
        try {
            invocation.return_value(answer());
        } catch (error) {
            invocation.return_dbus_error(`${INTERFACE_NAME}.Error.Failed`, String(error));
        }
    }

    ListWindowsAsync(_parameters, invocation) {
        this._answerInstalledProgram(invocation, () =>
            new GLib.Variant('(a(usus))', [managedWindows().map(describeWindow)]));
    }

    ActivateAsync([id], invocation) {
        this._answerInstalledProgram(invocation, () => {
            const window = managedWindows().find(candidate => candidate.get_stable_sequence() === id);
            if (window)
                activateOutsideOverview(window);
            return new GLib.Variant('(b)', [window !== undefined]);
        });
    }
}
