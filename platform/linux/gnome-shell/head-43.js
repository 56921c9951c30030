// GNOME Shell 43 and 44: the extension is a script of the imports.* era.
/* exported init */
const {Gio, GLib, Meta} = imports.gi;
const Main = imports.ui.main;

