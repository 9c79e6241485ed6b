// Export routines: filled in by the export work.
