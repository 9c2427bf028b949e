// liborq: sources are added here as its parts are built.
