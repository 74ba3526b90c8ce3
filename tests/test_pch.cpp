// Carries the tests' precompiled header (see tests/CMakeLists.txt); the
// library itself has no code.
