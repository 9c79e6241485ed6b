// Window pieces: filled in by the window work.
