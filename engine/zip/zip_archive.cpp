// Zip container: filled in by the reader work.
