# The UUIDs of Quorvel's two GNOME Shell extensions: the program enables the one the running
# shell loads, the install puts both in place.
set(QUORVEL_GNOME_EXTENSION_43 windows-gnome43@quorvel.github.io)
set(QUORVEL_GNOME_EXTENSION_45 windows-gnome45@quorvel.github.io)
