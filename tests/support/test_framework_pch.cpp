// Compiled only to precompile the test framework's headers, which every
// test program then reuses.
