// Shared services: filled in by the services work.
